#!/usr/bin/python3
"""The page in a real browser: headless Chromium against twinlinkd and twinlink-sim, all in a
private network namespace. It opens the page, presses Off on channel 1 and sees the new state,
finds the frame in the simulator's transcript, starts a power cycle and sees the countdown, sees
who changed each channel last (the page itself, then curl on the Unix socket) and the module's
history, sees the module offline when the simulator stops, and the banner (and its end) when the
service stops and comes back. Then the compact list: chosen and kept, narrowed by the filter in
both views, a row's button switching its channel, and the counts of offline and lent modules and
of watchdogs failing or given up, as the service reports them. Last, two services on one broker:
the page of one shows and switches the other's module, with its owner.

  page_test.py BUILD_DIR            with TWINLINK_SCREENSHOTS=DIR: phone and desktop pictures,
                                    and the desktop with a module's history open
Exit 0 passed, 1 failed, 77 skipped (no namespace, or no Chromium)."""

import os
import pwd
import re
import shutil
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pagerig  # noqa: E402
from pagerig import WAIT_S, wait_for  # noqa: E402

PIN_COMMAND = 'FF FA 2C 32'
ACKNOWLEDGE = 'FF FA 2C 97'


def failed(rig, error):
    """Says why a run failed, with the ends of the service's and the simulator's logs: 1."""
    print('FAIL: %s' % error, flush=True)
    for name in ('twinlinkd.err', 'sim.err'):
        try:
            print('--- %s\n%s' % (name, open(rig.file(name)).read()[-3000:]), flush=True)
        except OSError:
            pass
    return 1


def channel_row(driver, module_id, channel):
    return driver.find_element('css selector',
                               '#module-%s li[data-channel="%d"]' % (module_id, channel))


def page_state(driver, module_id, channel):
    return driver.execute_script(
        'const row = document.querySelector(arguments[0]);'
        'return row ? row.querySelector(".state").textContent : null;',
        '#module-%s li[data-channel="%d"]' % (module_id, channel))


def module_status(driver, module_id):
    return driver.execute_script(
        'const card = document.getElementById(arguments[0]);'
        'return card ? card.dataset.status : null;', 'module-' + module_id)


def changed_text(driver, module_id, channel):
    return driver.execute_script(
        'const row = document.querySelector(arguments[0]);'
        'const line = row && row.querySelector(".changed");'
        'return line && !line.hidden ? line.textContent : null;',
        '#module-%s li[data-channel="%d"]' % (module_id, channel))


def screenshots(driver, folder):
    """The viewport at a phone's and a desktop's size, as the device would lay it out."""
    for name, width, height, mobile in (('page-desktop.png', 1280, 800, False),
                                        ('page-phone.png', 390, 844, True)):
        driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride', {
            'width': width, 'height': height, 'deviceScaleFactor': 1, 'mobile': mobile})
        time.sleep(0.3)  # one layout after the change
        driver.save_screenshot(os.path.join(folder, name))
        print('screenshot', os.path.join(folder, name), flush=True)
    driver.execute_cdp_cmd('Emulation.clearDeviceMetricsOverride', {})


def run(build_dir):
    rig = pagerig.Rig(build_dir, modules=('code=E0', 'code=E5'))
    # A watchdog on the second module's channel 2, off until the test enables it; its target is
    # the service's own listener, which answers.
    rig.extra_settings = ('[watchdog:lab]\nmodule = 02544c01a001\nchannel = 2\n'
                          'targets = tcp://127.0.0.1:%d\ninterval = 1\ntimeout = 0.5\n'
                          'enabled = false\n' % rig.http_port)
    try:
        rig.start_sim()
        rig.start_service()
        modules = wait_for(
            lambda: (lambda answer: answer and len(answer['modules']) == 2 and
                     all(m['online'] and all(c['state'] for c in m['channels'])
                         for m in answer['modules']) and answer['modules'])(
                rig.api_or_none('GET', 'modules')), 'both modules online with their states')
        first = modules[0]['id']
        rig.api('PUT', 'modules/%s/name' % first, {'name': 'Lab rack'})
        rig.api('POST', 'modules/%s/channels/1' % first, {'action': 'on'})
        on_text = rig.api('GET', 'modules/' + first)['channels'][0]['state']

        driver = rig.start_browser()
        driver.get(rig.base + '/')
        wait_for(lambda: page_state(driver, first, 1) == on_text, 'the page shows "%s"' % on_text)
        assert driver.find_element('id', 'title-' + first).text == 'Lab rack'
        off = channel_row(driver, first, 1).find_element('css selector', 'button[data-action=off]')
        assert off.get_attribute('aria-label') == 'Channel 1 of Lab rack: Off', \
            off.get_attribute('aria-label')

        # Off: the new state on the page, and the frame on the module's wire before it.
        commands_before = sum(1 for row in rig.transcript()
                              if row[1] == 0 and row[2] == 'in' and PIN_COMMAND in row[3])
        off.click()
        wait_for(lambda: page_state(driver, first, 1) not in (on_text, None, '—'),
                 'a new state after Off')
        off_text = page_state(driver, first, 1)
        shown = rig.api('GET', 'modules/' + first)['channels'][0]
        assert shown['state'] == off_text and not shown['on'], (shown, off_text)
        rows = rig.transcript()
        commands = [i for i, row in enumerate(rows)
                    if row[1] == 0 and row[2] == 'in' and PIN_COMMAND in row[3]]
        assert len(commands) > commands_before, 'no pin command reached the module'
        assert any(row[1] == 0 and row[2] == 'out' and ACKNOWLEDGE in row[3]
                   for row in rows[commands[-1]:]), 'the module did not acknowledge'
        print('Off: "%s" -> "%s", frame %s' % (on_text, off_text, rows[commands[-1]][3]),
              flush=True)
        # Under the channel, who changed it last: the page's own request, over TCP.
        by_page = re.compile(r'^off by \S+ via browser, (just now|\d+ s ago)$')
        wait_for(lambda: by_page.match(changed_text(driver, first, 1) or ''),
                 'channel 1 shown as switched off by the page')
        print('channel 1:', changed_text(driver, first, 1), flush=True)

        # A power cycle: asked for, confirmed, then counted down on the page.
        cycle = channel_row(driver, first, 1).find_element('css selector',
                                                           'button[data-action=reset]')
        cycle.click()
        dialog = driver.find_element('id', 'cycle-dialog')
        wait_for(lambda: dialog.get_attribute('open') is not None, 'the confirmation dialog')
        seconds = driver.find_element('id', 'cycle-seconds')
        assert seconds.get_attribute('value') == '30'
        # The service's limits, as its HTML states them.
        assert (seconds.get_attribute('min'), seconds.get_attribute('max')) == ('1', '86400')
        seconds.clear()
        seconds.send_keys('2')
        driver.find_element('id', 'cycle-confirm').click()
        countdown = channel_row(driver, first, 1).find_element('css selector', '.countdown')
        wait_for(lambda: countdown.is_displayed() and 's left' in countdown.text,
                 'the countdown')
        print('power cycle from the page:', countdown.text, flush=True)
        wait_for(lambda: not countdown.is_displayed(), 'the end of the power cycle',
                 timeout=WAIT_S + 4)

        # A cycle another client starts (on the Unix socket): the service's own countdown.
        folder = os.environ.get('TWINLINK_SCREENSHOTS')
        other = subprocess.Popen(
            ['curl', '-s', '--max-time', '20', '--unix-socket', rig.file('api.sock'), '-X', 'POST',
             '-H', 'Content-Type: application/json', '--data', '{"action":"reset","seconds":5}',
             'http://localhost/api/v1/modules/%s/channels/2' % first], stdout=subprocess.DEVNULL)
        try:
            countdown = channel_row(driver, first, 2).find_element('css selector', '.countdown')
            wait_for(lambda: countdown.is_displayed() and 's left' in countdown.text,
                     'the countdown of a cycle the service reports')
            print('power cycle from another client:', countdown.text, flush=True)
            if folder:
                screenshots(driver, folder)
            wait_for(lambda: not countdown.is_displayed(), 'the end of that power cycle',
                     timeout=WAIT_S + 5)
        finally:
            other.wait(20)
        # The cycle's client on the socket, named by its user and its User-Agent.
        user = pwd.getpwuid(os.getuid()).pw_name
        wait_for(lambda: (changed_text(driver, first, 2) or '').startswith(
            'power cycle of 5 s by %s via curl, ' % user), 'channel 2 shown as cycled by curl')
        print('channel 2:', changed_text(driver, first, 2), flush=True)
        # The module's history on request: newest first, from the audit.
        card = driver.find_element('id', 'module-' + first)
        card.find_element('css selector', '.history summary').click()
        history = card.find_element('css selector', '.history-list')
        wait_for(lambda: len(history.find_elements('css selector', 'li time')) >= 3,
                 'the history of three switches')
        items = [item.text for item in history.find_elements('css selector', 'li')]
        cycled = 'Channel 2: power cycle of 5 s by %s via curl (socket): ok' % user
        assert cycled in items[0], items
        assert any('Channel 1: off by ' in item and 'via browser' in item for item in items), items
        print('history:', items[:3], flush=True)
        if folder:
            driver.save_screenshot(os.path.join(folder, 'page-audit.png'))
            print('screenshot', os.path.join(folder, 'page-audit.png'), flush=True)

        # The watchdog's state on its channel, following its changes.
        second = modules[1]['id']
        watchdog = channel_row(driver, second, 2).find_element('css selector', '.watchdog')
        wait_for(lambda: watchdog.text == 'Watchdog lab: disabled', 'the watchdog shown disabled')
        rig.api('POST', 'watchdogs/lab', {'action': 'enable'})
        wait_for(lambda: watchdog.text == 'Watchdog lab: armed', 'the watchdog shown armed')
        print('watchdog on the page:', watchdog.text, flush=True)

        # The module goes: shown offline, its buttons unusable.
        rig.stop_sim()
        wait_for(lambda: module_status(driver, first) == 'offline', 'the module offline')
        assert off.get_attribute('aria-disabled') == 'true'

        # The service goes: the banner; it comes back: the banner goes and the list is read.
        banner = driver.find_element('id', 'banner')
        rig.stop_service()
        wait_for(banner.is_displayed, 'the lost-connection banner')
        assert 'reconnecting' in banner.text, banner.text
        rig.start_service()
        wait_for(lambda: not banner.is_displayed(), 'the banner gone after the service returned',
                 timeout=WAIT_S + 2)
        errors = [entry for entry in driver.get_log('browser')
                  if entry['level'] == 'SEVERE' and 'Content Security Policy' in entry['message']]
        assert not errors, errors
        print('PASS', flush=True)
        return 0
    except AssertionError as error:
        return failed(rig, error)
    finally:
        rig.close()


def run_token(build_dir):
    """A service that asks for a token: the page asks for it once and keeps it for the tab."""
    rig = pagerig.Rig(build_dir)
    rig.token = 'page-t0ken'
    try:
        rig.start_sim()
        rig.start_service()
        module = wait_for(lambda: (lambda answer: answer and answer['modules'] and
                                   answer['modules'][0]['online'] and answer['modules'][0])(
            rig.api_or_none('GET', 'modules')), 'the module online')['id']
        driver = rig.start_browser()
        driver.get(rig.base + '/')
        form = driver.find_element('id', 'token-form')
        wait_for(form.is_displayed, 'the page asking for the token')
        driver.find_element('id', 'token-input').send_keys('wrong')
        form.find_element('css selector', 'button[type=submit]').click()
        wait_for(lambda: 'refused' in driver.find_element('id', 'token-label').text,
                 'the page saying the token was refused')
        driver.find_element('id', 'token-input').send_keys(rig.token)
        form.find_element('css selector', 'button[type=submit]').click()
        wait_for(lambda: module_status(driver, module), 'the module shown with the token')
        assert not form.is_displayed(), 'the token form stays after a good token'
        driver.refresh()  # the same tab: the token is kept
        wait_for(lambda: module_status(driver, module), 'the module shown after a reload')
        assert not driver.find_element('id', 'token-form').is_displayed(), \
            'the page asked again in the same tab'
        print('ok: the page asks for a token once and keeps it for the tab', flush=True)
        return 0
    except AssertionError as error:
        print('FAIL: %s' % error, flush=True)
        return 1
    finally:
        rig.close()


def row_state(driver, module_id, channel):
    return driver.execute_script(
        'const row = document.querySelector(arguments[0]);'
        'return row ? row.querySelector(".state").textContent : null;',
        '#row-%s li[data-channel="%d"]' % (module_id, channel))


def shown_rows(driver):
    """The IDs of the list's rows the filter leaves, in order."""
    return driver.execute_script(
        'return [...document.querySelectorAll("#fleet-list > .fleet-row")]'
        '.filter((row) => !row.hidden).map((row) => row.dataset.id);')


def shown_cards(driver):
    return driver.execute_script(
        'return [...document.querySelectorAll("#modules > .module")]'
        '.filter((card) => !card.hidden).map((card) => card.dataset.id);')


def counts(driver):
    return driver.execute_script(
        'const result = {};'
        'for (const node of document.querySelectorAll("#counts [data-count]"))'
        '  result[node.dataset.count] = Number(node.querySelector(".count-number").textContent);'
        'return result;')


def service_counts(rig):
    """The counts as the service's own answers give them."""
    modules = rig.api('GET', 'modules')['modules']
    watchdogs = rig.api('GET', 'watchdogs')['watchdogs']
    return {
        'offline': sum(1 for m in modules
                       if not (m['lent'] or m['online'] or m.get('identifying'))),
        'lent': sum(1 for m in modules if m['lent']),
        'failing': sum(1 for w in watchdogs if w['state'] in ('failing', 'cycling')),
        'gave-up': sum(1 for w in watchdogs if w['state'] == 'gave-up'),
    }


def accept_all(listener):
    """Takes and closes each connection until the listener is closed."""
    while True:
        try:
            connection, _ = listener.accept()
        except OSError:
            return
        connection.close()


def set_filter(driver, text):
    from selenium.webdriver.common.keys import Keys
    # Typed as a person would: clear() alone sends no input event.
    box = driver.find_element('id', 'filter')
    box.send_keys(Keys.CONTROL, 'a')
    box.send_keys(Keys.BACKSPACE)
    if text:
        box.send_keys(text)


def run_list(build_dir):
    """The compact list: chosen and remembered, narrowed by the filter (in both views), a row's
    button switching its channel, and the counts of offline and lent modules and of watchdogs
    failing or given up, each as the service reports them."""
    rig = pagerig.Rig(build_dir, modules=('code=E0', 'code=E5', 'code=E0'))
    rig.extra_addresses = ['127.0.0.1:%d' % pagerig.free_port()]  # nothing listens: offline
    # The watchdogs' target: a listener of the test's own, closed to make their checks fail.
    target = socket.socket()
    target.bind(('127.0.0.1', 0))
    target.listen(16)
    threading.Thread(target=accept_all, args=(target,), daemon=True).start()
    watched = '02544c01a002'
    rig.extra_settings = (
        '[watchdog:slow]\nmodule = %s\nchannel = 1\ntargets = tcp://127.0.0.1:%d\n'
        'interval = 1\ntimeout = 0.5\nfailures = 1000\n'
        '[watchdog:quick]\nmodule = %s\nchannel = 2\ntargets = tcp://127.0.0.1:%d\n'
        'interval = 1\ntimeout = 0.5\nfailures = 1\noff-seconds = 1\ngrace = 0\n'
        'max-consecutive = 1\n' % (watched, target.getsockname()[1], watched,
                                   target.getsockname()[1]))
    lend = None
    try:
        rig.start_sim()
        rig.start_service()
        # The dead address is listed once its search has gone unanswered.
        modules = wait_for(
            lambda: (lambda answer: answer and len(answer['modules']) == 4 and sum(
                1 for m in answer['modules'] if m['online'] and all(
                    c['state'] for c in m['channels'])) == 3 and answer['modules'])(
                rig.api_or_none('GET', 'modules')), 'three modules online and one listed',
            timeout=WAIT_S + 10)
        ids = [m['id'] for m in modules]
        first, second = '02544c01a000', '02544c01a001'
        dead = next(m['id'] for m in modules if not m['mac'])
        rig.api('PUT', 'modules/%s/name' % first, {'name': 'Lab rack'})
        # A watchdog pauses on a channel that is off.
        for channel in (1, 2):
            rig.api('POST', 'modules/%s/channels/%d' % (watched, channel), {'action': 'on'})
        wait_for(lambda: all(w['state'] == 'armed' for w in rig.api('GET', 'watchdogs')[
            'watchdogs']), 'both watchdogs armed')

        driver = rig.start_browser()
        driver.get(rig.base + '/')
        wait_for(lambda: len(shown_cards(driver)) == len(ids), 'the cards first')
        driver.find_element('css selector', '#view-switch [data-view=list]').click()
        wait_for(lambda: shown_rows(driver) == ids, 'a row per module, in the list\'s order')
        assert not driver.find_element('id', 'modules').is_displayed()
        driver.refresh()  # the view chosen is kept
        wait_for(lambda: shown_rows(driver) == ids, 'the list again after a reload')
        assert driver.find_element('css selector', '#row-%s .row-name' % first).text == 'Lab rack'
        wait_for(lambda: driver.find_element(
            'css selector', '#row-%s .badge' % dead).text == 'offline', 'the dead address offline')

        # The filter: name, MAC, address, state; several words must all match.
        port = rig.ports[1]
        for text, wanted in (('lab', [first]),
                             ('LAB RACK', [first]),
                             ('02:54:4c:01:a0:01', [second]),
                             ('127.0.0.1:%d' % port, [second]),
                             ('offline', [dead]),
                             ('online 02:54:4c:01:a0:0', [m for m in ids if m != dead]),
                             ('lab offline', []),
                             ('', ids)):
            set_filter(driver, text)
            wait_for(lambda: shown_rows(driver) == wanted,
                     'filter "%s" leaving %s (%s)' % (text, wanted, shown_rows(driver)))
        # The same filter over the cards.
        set_filter(driver, 'lab')
        driver.find_element('css selector', '#view-switch [data-view=cards]').click()
        wait_for(lambda: shown_cards(driver) == [first], 'the filter on the cards')
        driver.find_element('css selector', '#view-switch [data-view=list]').click()
        wait_for(lambda: shown_rows(driver) == [first], 'the filter kept in the list')
        set_filter(driver, '')

        # A row's button: the channel switches, on the module and on the page.
        rows_before = {m: driver.find_element('id', 'row-' + m) for m in ids}
        before = rig.api('GET', 'modules/' + second)['channels'][0]
        action = 'off' if before['on'] else 'on'
        button = driver.find_element('css selector', '#row-%s li[data-channel="1"] '
                                     'button[data-action=%s]' % (second, action))
        assert button.get_attribute('aria-label') == 'Channel 1 of %s: %s' % (
            second, action.capitalize()), button.get_attribute('aria-label')
        button.click()
        wait_for(lambda: rig.api('GET', 'modules/' + second)['channels'][0]['on'] != before['on'],
                 'channel 1 switched by the row\'s %s' % action)
        after = rig.api('GET', 'modules/' + second)['channels'][0]['state']
        wait_for(lambda: row_state(driver, second, 1) == after, 'the row showing "%s"' % after)
        # Painted in place: the row and its button are the same elements (a stale one raises).
        assert button.get_attribute('data-action') == action
        assert rows_before[second].get_attribute('id') == 'row-' + second
        print('list: %s pressed, "%s" -> "%s"' % (action, before['state'], after), flush=True)

        # The counts: one lent module, one dead address, the watchdogs failing and given up.
        lend = subprocess.Popen(
            ['curl', '-s', '-N', '--max-time', '60', '--unix-socket', rig.file('api.sock'),
             '-X', 'POST', 'http://localhost/api/v1/modules/%s/lend' % first],
            stdout=subprocess.DEVNULL)
        target.close()
        wanted = {'offline': 1, 'lent': 1, 'failing': 1, 'gave-up': 1}
        wait_for(lambda: service_counts(rig) == wanted, 'the service at %s' % wanted,
                 timeout=WAIT_S + 10)
        wait_for(lambda: counts(driver) == wanted,
                 'the page counting %s (%s)' % (wanted, counts(driver)))
        assert driver.find_element('css selector', '#row-%s .badge' % first).text == 'lent'
        print('counts:', counts(driver), flush=True)
        # A count filters by what it counts.
        driver.find_element('css selector', '#counts [data-count=gave-up]').click()
        wait_for(lambda: shown_rows(driver) == [watched], 'the count filtering its module')
        print('PASS list', flush=True)
        return 0
    except AssertionError as error:
        return failed(rig, error)
    finally:
        if lend:
            lend.terminate()
            lend.wait(10)
        target.close()
        rig.close()


def run_owners(build_dir, folder=None):
    """Two services on one broker (instances rack-a and rack-b): rack-a's page lists rack-b's
    module with its owner in both views, the filter finds modules by owner, and a row's button
    switches rack-b's module through rack-a."""
    if not shutil.which('mosquitto'):
        print('SKIP owners: mosquitto is not installed (scripts/deps)', flush=True)
        return 0
    rack_a = pagerig.Rig(build_dir, modules=('code=E0', 'code=E5', 'code=E0'))
    rack_b = pagerig.Rig(build_dir)
    broker = pagerig.Broker(rack_a.dir)
    try:
        rack_a.start_sim()
        rack_a.listed = [0, 1]
        rack_b.ports = rack_a.ports
        rack_b.listed = [2]
        for rig, name in ((rack_a, 'rack-a'), (rack_b, 'rack-b')):
            rig.extra_settings = ('[mqtt]\nurl = %s\ninstance = %s\nclient-id = %s\n'
                                  % (broker.url, name, name))
            rig.start_service()
        theirs = '02544c01a002'
        ours = ['02544c01a000', '02544c01a001']

        def listed():
            answer = rack_a.api_or_none('GET', 'modules')
            modules = {m['id']: m for m in answer['modules']} if answer else {}
            return len(modules) == 3 and all(
                m['online'] and all(c['state'] for c in m['channels'])
                for m in modules.values()) and modules
        modules = wait_for(listed, 'rack-a listing its two modules and rack-b\'s, online')
        assert modules[theirs]['owner'] == 'rack-b' and not modules[theirs]['local'], modules
        assert all(modules[m]['owner'] == 'rack-a' and modules[m]['local'] for m in ours)
        rack_a.api('PUT', 'modules/%s/name' % ours[0], {'name': 'Lab rack'})

        driver = rack_a.start_browser()
        driver.get(rack_a.base + '/')
        driver.find_element('css selector', '#view-switch [data-view=list]').click()
        wait_for(lambda: sorted(shown_rows(driver)) == sorted(ours + [theirs]), 'three rows')
        owner_of = lambda module_id: driver.find_element(  # noqa: E731
            'css selector', '#row-%s .row-owner' % module_id).text
        wait_for(lambda: owner_of(theirs) == 'rack-b', 'rack-b shown as its module\'s owner')
        assert owner_of(ours[0]) == 'rack-a', owner_of(ours[0])
        for text, wanted in (('rack-b', [theirs]), ('rack-a', ours), ('', ours + [theirs])):
            set_filter(driver, text)
            wait_for(lambda: sorted(shown_rows(driver)) == sorted(wanted),
                     'filter "%s" leaving %s (%s)' % (text, wanted, shown_rows(driver)))

        # rack-b's module switched from rack-a's page: on rack-b's module, then on the page.
        before = rack_b.api('GET', 'modules/' + theirs)['channels'][0]
        action = 'off' if before['on'] else 'on'
        driver.find_element('css selector', '#row-%s li[data-channel="1"] '
                            'button[data-action=%s]' % (theirs, action)).click()
        wait_for(lambda: rack_b.api('GET', 'modules/' + theirs)['channels'][0]['on'] !=
                 before['on'], 'rack-b\'s module switched %s through rack-a' % action)
        after = rack_b.api('GET', 'modules/' + theirs)['channels'][0]['state']
        wait_for(lambda: row_state(driver, theirs, 1) == after, 'rack-a\'s row showing "%s"' % after)
        if folder:
            driver.save_screenshot(os.path.join(folder, 'fleet-owners-list.png'))
            print('screenshot', os.path.join(folder, 'fleet-owners-list.png'), flush=True)

        # The cards name the owner too.
        driver.find_element('css selector', '#view-switch [data-view=cards]').click()
        wait_for(lambda: driver.execute_script(
            'const card = document.querySelector(arguments[0]);'
            'return card && [...card.querySelectorAll("dd")].some('
            '  (fact) => fact.textContent === "rack-b");', '#module-' + theirs),
            'rack-b\'s card naming its owner')
        # Renamed where it is held: no Rename on another instance's card.
        assert not driver.find_element('css selector', '#module-%s .rename' % theirs).is_displayed()
        assert driver.find_element('css selector', '#module-%s .rename' % ours[0]).is_displayed()
        driver.execute_script('document.querySelector(arguments[0]).scrollIntoView()',
                              '#module-' + theirs)
        if folder:
            driver.save_screenshot(os.path.join(folder, 'fleet-owners-cards.png'))
            print('screenshot', os.path.join(folder, 'fleet-owners-cards.png'), flush=True)
        print('PASS owners: "%s" -> "%s" through rack-a' % (before['state'], after), flush=True)
        return 0
    except AssertionError as error:
        failed(rack_b, AssertionError('(rack-b\'s side)'))
        return failed(rack_a, error)
    finally:
        rack_a.close()
        rack_b.close()
        broker.close()


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    pagerig.enter_private_network()
    pagerig.stop_on_sigterm()
    if not (shutil.which('chromium') and os.path.exists('/usr/bin/chromedriver')):
        print('SKIP: chromium and chromium-driver are not installed (scripts/deps)', flush=True)
        return pagerig.SKIP
    try:
        import selenium  # noqa: F401
    except ImportError:
        print('SKIP: python3-selenium is not installed (scripts/deps)', flush=True)
        return pagerig.SKIP
    build = os.path.abspath(sys.argv[1])
    return (run(build) or run_list(build) or run_token(build) or
            run_owners(build, os.environ.get('TWINLINK_SCREENSHOTS')))


if __name__ == '__main__':
    sys.exit(main())
