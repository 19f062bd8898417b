"""The page's rig for the browser test and the benchmark: a private network namespace, the
simulator, twinlinkd with a settings file of its own, and headless Chromium driven by Selenium.
Every wait is bounded; everything started is stopped again (close())."""

import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

SKIP = 77  # ctest's SKIP_RETURN_CODE for this test
WAIT_S = 20.0


def _namespace_id(path):
    try:
        info = os.stat(path)
    except OSError:
        return None
    return (info.st_dev, info.st_ino)


def in_private_network():
    own = _namespace_id('/proc/self/ns/net')
    first = _namespace_id('/proc/1/ns/net')
    if first is not None:
        return own != first
    outer = os.environ.get('TWINLINK_PAGE_OUTER_NETNS')
    return bool(outer) and own is not None and outer != '%d:%d' % own


def enter_private_network():
    """Re-runs this script in a namespace of its own with loopback up; never returns there.
    Exits with SKIP when no namespace can be made: nothing may run on the real network."""
    if in_private_network():
        return
    if os.environ.get('TWINLINK_PAGE_UNSHARED'):
        print('SKIP: unshare ran but the network namespace is not private', flush=True)
        sys.exit(SKIP)
    probe = subprocess.run(['unshare', '--net', '--', 'ip', 'link', 'set', 'lo', 'up'],
                           check=False, stderr=subprocess.DEVNULL)
    if probe.returncode != 0:
        print('SKIP: cannot create a network namespace with loopback up (needs root: '
              'unshare -n, ip link)', flush=True)
        sys.exit(SKIP)
    own = _namespace_id('/proc/self/ns/net')
    env = dict(os.environ, TWINLINK_PAGE_UNSHARED='1',
               TWINLINK_PAGE_OUTER_NETNS='%d:%d' % own if own else '')
    command = ['unshare', '--net', '--', '/bin/sh', '-c', 'ip link set lo up; exec "$0" "$@"',
               sys.executable, os.path.abspath(sys.argv[0])] + sys.argv[1:]
    sys.exit(subprocess.run(command, env=env, check=False).returncode)


def wait_for(condition, what, timeout=WAIT_S, step=0.02):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError('not within %.0f s: %s' % (timeout, what))
        time.sleep(step)


def free_port():
    with socket.socket() as probe:
        probe.bind(('127.0.0.1', 0))
        return probe.getsockname()[1]


class Rig:
    def __init__(self, build_dir, modules=('code=E0',), sim_args=()):
        self.build = build_dir
        self.folder = tempfile.TemporaryDirectory(prefix='twinlink-page-')
        self.dir = self.folder.name
        self.sim = None
        self.service = None
        self.driver = None
        self.http_port = free_port()
        self.base = 'http://127.0.0.1:%d' % self.http_port
        self.modules = list(modules)
        self.sim_args = list(sim_args)
        self.ports = []
        self.token = None  # set before start_service: the service asks for it; else none
        self.extra_settings = ''  # more of the service's settings, e.g. a [watchdog:NAME]
        self.extra_addresses = []  # more modules' ADDRESS:PORT, e.g. one where none listens
        self.listed = None  # indexes of the simulator's modules the service lists; None: all

    def file(self, name):
        return os.path.join(self.dir, name)

    # ---- the simulator ----
    def start_sim(self):
        ready = self.file('sim.ready')
        if os.path.exists(ready):
            os.remove(ready)
        # A restart takes the same ports again, so the service finds its modules where they were.
        args = [os.path.join(self.build, 'twinlink-sim')]
        for index, module in enumerate(self.modules):
            if index < len(self.ports):
                module += ',port=%d' % self.ports[index]
            args += ['--module', module]
        # The service learns each module's MAC by a search on the module's address.
        args += ['--udp', '127.0.0.1'] + self.sim_args
        args += ['--ready-file', ready, '--transcript', self.file('transcript'),
                 '--exit-with-parent']
        self.sim = subprocess.Popen(args, stderr=open(self.file('sim.err'), 'ab'))
        wait_for(lambda: os.path.exists(ready) and 'ready' in open(ready).read(),
                 'the simulator ready')
        self.ports = [int(line.split()[3]) for line in open(ready) if line.startswith('module')]

    def stop_sim(self):
        if self.sim and self.sim.poll() is None:
            self.sim.terminate()
            try:
                self.sim.wait(5)
            except subprocess.TimeoutExpired:
                self.sim.kill()
                self.sim.wait()
        self.sim = None

    def transcript(self):
        """(time, module, kind, hex text) per line of the simulator's transcript."""
        rows = []
        try:
            text = open(self.file('transcript')).read()
        except OSError:
            return rows
        for line in text.splitlines():
            fields = line.split(' ', 3)
            if len(fields) >= 3:
                rows.append((float(fields[0]), int(fields[1]), fields[2],
                             fields[3] if len(fields) > 3 else ''))
        return rows

    # ---- the service ----
    def start_service(self, timeout=WAIT_S):
        config = self.file('twinlinkd.ini')
        with open(config, 'w') as out:
            out.write('[modules]\naddresses = %s\nsettings-file = %s\n'
                      '[api]\nsocket = %s\n[http]\nlisten = 127.0.0.1:%d\n' %
                      (', '.join(['127.0.0.1:%d' % port for index, port in enumerate(self.ports)
                                  if self.listed is None or index in self.listed] +
                                 self.extra_addresses),
                       self.file('settings.ini'), self.file('api.sock'), self.http_port))
            if self.token:
                with open(self.file('control.token'), 'w') as token:
                    token.write(self.token + '\n')
                out.write('token-file = %s\n' % self.file('control.token'))
            else:
                # A service that asks for no token (else it asks for the one it makes).
                out.write('allow-anonymous = true\n')
            out.write(self.extra_settings)
        self.service = subprocess.Popen(
            [os.path.join(self.build, 'twinlinkd'), '--config', config, '--log',
             self.file('events.log')], stderr=open(self.file('twinlinkd.err'), 'ab'))
        wait_for(lambda: self.api_or_none('GET', 'modules'), 'twinlinkd answering', timeout)

    def stop_service(self):
        if self.service and self.service.poll() is None:
            self.service.terminate()
            try:
                self.service.wait(10)
            except subprocess.TimeoutExpired:
                self.service.kill()
                self.service.wait()
        self.service = None

    def api(self, method, path, body=None, timeout=WAIT_S):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + '/api/v1/' + path, data=data,
                                         method=method)
        if data is not None:
            request.add_header('Content-Type', 'application/json')
        if self.token:
            request.add_header('Authorization', 'Bearer ' + self.token)
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(request, timeout=timeout) as answer:
            return json.loads(answer.read())

    def api_or_none(self, method, path):
        try:
            return self.api(method, path, timeout=2)
        except (OSError, urllib.error.URLError, ValueError):
            return None

    # ---- the browser ----
    def start_browser(self, width=1280, height=800):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        options = webdriver.ChromeOptions()
        options.binary_location = '/usr/bin/chromium'
        for argument in ['--headless=new', '--no-sandbox', '--disable-gpu',
                         '--disable-dev-shm-usage', '--no-proxy-server', '--no-first-run',
                         '--disable-background-networking', '--disable-component-update',
                         '--disable-sync', '--disable-extensions', '--hide-scrollbars',
                         '--user-data-dir=' + self.file('chromium'),
                         '--window-size=%d,%d' % (width, height)]:
            options.add_argument(argument)
        service = Service('/usr/bin/chromedriver', log_path=self.file('chromedriver.log'))
        self.driver = webdriver.Chrome(service=service, options=options)
        self.driver.set_page_load_timeout(WAIT_S)
        self.driver.set_script_timeout(WAIT_S)
        return self.driver

    def close(self):
        if self.driver:
            try:
                self.driver.quit()
            except Exception:  # the browser may be gone already; the rest must still stop
                pass
            self.driver = None
        self.stop_service()
        self.stop_sim()
        self.folder.cleanup()


class Broker:
    """A real mosquitto on a free loopback port, for services that share one fleet."""

    def __init__(self, folder):
        self.port = free_port()
        self.url = 'mqtt://127.0.0.1:%d' % self.port
        config = os.path.join(folder, 'mosquitto.conf')
        with open(config, 'w') as out:
            out.write('listener %d 127.0.0.1\nallow_anonymous true\npersistence false\n'
                      % self.port)
        self.process = subprocess.Popen(['mosquitto', '-c', config],
                                        stdout=subprocess.DEVNULL,
                                        stderr=open(os.path.join(folder, 'mosquitto.log'), 'ab'))

        def listening():
            try:
                socket.create_connection(('127.0.0.1', self.port), timeout=1).close()
                return True
            except OSError:
                return False
        wait_for(listening, 'mosquitto listening')

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def stop_on_sigterm():
    """SIGTERM (ctest's timeout) ends the script through its finally blocks."""
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
