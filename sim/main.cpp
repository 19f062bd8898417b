// twinlink-sim: plays one or more Twinlink relay modules on this machine, for tests and demos.
#include <arpa/inet.h>
#include <signal.h>
#include <sys/prctl.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/MakerIdentity.h"
#include "platform/Version.h"
#include "sim/SimServer.h"
#include "sim/Transcript.h"

namespace {
// Set by SIGTERM and SIGINT; the poll loop notices it within its longest wait.
volatile std::sig_atomic_t gStop = 0;

// Only stores to the volatile sig_atomic_t flag, the one kind of write the language allows inside
// an asynchronous signal handler.
void OnStopSignal(int) {
  gStop = 1;
}

const char HELP[] = R"(Usage: twinlink-sim [OPTION]...
Plays Twinlink relay modules: a TCP control service per module (probe FF F6 answered by the
banner, pin commands FF FA 2C 32 c FF F0 answered by one acknowledge FF FA 2C 97 pins FF F0,
keep-alive FF F1 ignored) and, with --udp, the discovery responder. Peers other than loopback
are answered only inside a network namespace of its own (unshare -n, ip netns).

Modules (without --module or --modules: one module with the defaults):
  --module K=V,...        one module; keys: code=E0 (configuration code, hex), pins=00 (pin
                          byte at start, hex), mac=02:54:4C:01:A0:00 (default: by index),
                          ip=A.B.C.D (announced; default the listen address), listen=127.0.0.1
                          (TCP bind address), port=0 (0: chosen by the kernel)
  --modules N             N more modules, MACs 02:54:4C:01:Ax:yy by index (N <= 3840)
  --code HEX, --pins HEX  code and start pins of the --modules ones (default E0, 00)
  --listen ADDR           TCP bind address of the --modules ones (default 127.0.0.1)
  --ip-base A.B.C.D       announced address of --modules ones: A.B.C.D, then +1 per module
                          (default: all announce their listen address, with distinct ports)
  --port-base P           TCP port of the --modules ones: P + index (default 0: the kernel's)
  --no-tcp                no TCP service, discovery replies only; a port of 0 is announced
                          as 10000 + module index

Discovery:
  --udp [ADDR]            answer search requests on ADDR:9999 (default 0.0.0.0): every datagram
                          of exactly 48 bytes starting with six FF gets one reply per module,
                          sent to the sender's address and port, from the module's announced
                          address where that is this host's (else from where the kernel picks)
  --udp-port P            the responder's port instead of 9999
  --reply-delay-ms MS     wait MS before the replies
  --reply-size N          length of the modules' replies, 32 to 48 (default 48)
  --junk-outside-block N  N more replies with MACs outside the maker's block (02:54:4C:01:B0:..)
  --junk-oversize N       N more replies of 49 to 64 bytes (MACs 02:54:4C:01:AF:00..)
  --junk-short N          N more replies of 6 to 31 bytes (MACs 02:54:4C:01:AF:80..)

Faults and banner (all modules):
  --ack-delay-ms MS       send each acknowledge MS late (order is kept)
  --drop-acks N           answer the next N pin commands with nothing
  --split-frames          send every write in two halves, 20 ms apart
  --byte-delay-ms MS      send every write one byte at a time, MS apart
  --close-after N         close the connection after answering the Nth pin command
  --reset-after N         the same, with RST (SO_LINGER 0)
  --garbage-bytes N       send N bytes of printable garbage right after connect
  --banner-repeat N       answer the probe with N banners, 20 ms apart (default 1)
  --lower-case            banner code digits in lower case
  --banner-code TEXT      TEXT at banner byte 32 instead of the code (e.g. G0)
  --no-banner             do not answer the probe
  --close-on-connect      close every connection right after accepting it (a device that
                          serves another client, or no module at all)
  --double-ff             double a pin byte 0xFF in acknowledges (FF FA 2C 97 FF FF FF F0)

Running:
  --transcript FILE|-     one line per event, flushed: "<seconds since start, 6 decimals>
                          <module index> <in|out|connect|close> <hex bytes, upper case>"
  --ready-file FILE       once every socket listens: "module <i> <listen addr> <tcp port>" per
                          module, then "ready" (written to FILE.tmp, then renamed)
  --duration-s S          exit after S seconds (default 0: until SIGTERM or SIGINT)
  --exit-with-parent      end (SIGTERM) when the process that started it ends, so a test that
                          dies leaves no simulator behind
  --help                  this text
  --version               the version

Example: two modules, discovery on loopback only, until Ctrl-C:
  twinlink-sim --module code=E0 --module code=E5,listen=127.0.0.2 --udp 127.0.0.1
)";

// Marks command-line errors, which main reports with exit status 2 instead of the 1 used when
// starting fails.
struct TUsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Parses the whole text as a long in the given base within low..high, or throws naming the option:
// Number("70000", 0, 65535, "port") throws "port: '70000' is not a number from 0 to 65535".
long Number(const std::string& text, long low, long high, const std::string& what, int base = 10) {
  char* end = nullptr;
  // Cleared first because strtol reports overflow only by setting ERANGE.
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, base);
  // For an empty text strtol consumes nothing and end still lands on the terminator, so emptiness
  // is rejected explicitly. In "12x" parsing stops at 'x', which fails the *end test.
  if (text.empty() || *end != 0 || errno != 0 || value < low || value > high)
    throw TUsageError(what + ": '" + text + "' is not a number from " + std::to_string(low) +
                      " to " + std::to_string(high));
  return value;
}

// Hex from 00 to FF, with or without a 0x or 0X prefix: "0xE5" and "e5" both give 229.
uint8_t HexByte(std::string text, const std::string& what) {
  if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0) text = text.substr(2);
  return static_cast<uint8_t>(Number(text, 0, 255, what, 16));
}

// Only validates; the text is returned as given, not reformatted from the parsed address.
std::string Address(const std::string& text, const std::string& what) {
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1)
    throw TUsageError(what + ": '" + text + "' is not a dotted IPv4 address");
  return text;
}

std::array<uint8_t, 6> Mac(const std::string& text) {
  std::array<uint8_t, 6> mac{};
  unsigned parts[6];
  char tail = 0;
  // The trailing %c matches only when something follows the sixth pair, which raises the count to
  // 7 and rejects text such as "…:00x". One-digit fields pass.
  if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &parts[0], &parts[1], &parts[2],
                  &parts[3], &parts[4], &parts[5], &tail) != 6)
    throw TUsageError("mac: '" + text + "' is not six hex pairs joined by ':'");
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(parts[i]);
  return mac;
}

// 02:54:4C:01:Ax:yy, distinct for the first 3840 modules (AF:.. is kept for junk).
std::array<uint8_t, 6> MacOf(size_t index) {
  // Index bits 8 to 11 go into the low nibble of byte 4 and the low eight bits become byte 5:
  // index 300 (0x12C) gives nibble 1 and last byte 2C.
  return {MAKER_ADDRESS_BLOCK.Prefix[0],
          MAKER_ADDRESS_BLOCK.Prefix[1],
          MAKER_ADDRESS_BLOCK.Prefix[2],
          MAKER_ADDRESS_BLOCK.Prefix[3],
          static_cast<uint8_t>(MAKER_ADDRESS_BLOCK.Byte4High | ((index >> 8) & 0x0F)),
          static_cast<uint8_t>(index & 0xFF)};
}

std::string AddressPlus(const std::string& base, size_t step) {
  in_addr address{};
  inet_pton(AF_INET, base.c_str(), &address);
  address.s_addr = htonl(ntohl(address.s_addr) + static_cast<uint32_t>(step));
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

// Starts from default settings with the MAC derived from index, then applies each comma-separated
// KEY=VALUE in turn, so a repeated key overrides the earlier one.
TModuleSettings ParseModule(const std::string& list, size_t index) {
  TModuleSettings module;
  module.Mac = MacOf(index);
  size_t start = 0;
  // Runs once past the last comma so that the final item is read, and npos from find is clamped to
  // the size. "code=E5,,port=80" yields "code=E5", "" and "port=80".
  while (start <= list.size()) {
    const size_t comma = std::min(list.find(',', start), list.size());
    const std::string item = list.substr(start, comma - start);
    start = comma + 1;
    // Empty items come from an empty list or from doubled or trailing commas.
    if (item.empty()) continue;
    const size_t equals = item.find('=');
    if (equals == std::string::npos) throw TUsageError("--module: '" + item + "' is not KEY=VALUE");
    const std::string key = item.substr(0, equals), value = item.substr(equals + 1);
    if (key == "code")
      module.Code = HexByte(value, "code");
    else if (key == "pins")
      module.Pins = HexByte(value, "pins");
    else if (key == "mac")
      module.Mac = Mac(value);
    else if (key == "ip")
      module.AnnouncedIp = Address(value, "ip");
    else if (key == "listen")
      module.Listen = Address(value, "listen");
    else if (key == "port")
      module.Port = static_cast<uint16_t>(Number(value, 0, 65535, "port"));
    else
      throw TUsageError("--module: unknown key '" + key + "'");
  }
  return module;
}

// Everything main needs after parsing: the modules in index order, the behaviour shared by all of
// them, the server options, and the run's paths and duration.
struct TOptions {
  std::vector<TModuleSettings> Modules;
  TModuleBehaviour Behaviour;
  TServerOptions Server;
  std::string Transcript;
  std::string ReadyFile;
  long DurationS = 0;
};

// Reads the arguments left to right and only then builds the modules, explicit --module lists
// first. As a result, --code, --pins, --listen, --ip-base and --port-base apply to the generated
// modules wherever they appear.
TOptions ParseOptions(int argc, char** argv) {
  TOptions options;
  std::vector<std::string> moduleLists;
  long generated = 0;
  TModuleSettings generatedDefaults;
  std::string ipBase;
  long portBase = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    // Takes the next argument as this option's value by advancing i, so the loop skips over it.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw TUsageError(option + " needs a value");
      return argv[++i];
    };
    // A non-negative count capped at high, which is one million unless the option passes its own
    // limit.
    auto count = [&](long high = 1000000) { return Number(value(), 0, high, option); };
    if (option == "--help") {
      std::fputs(HELP, stdout);
      std::exit(0);
    } else if (option == "--version") {
      std::puts("twinlink-sim " TWINLINK_VERSION);
      std::exit(0);
    } else if (option == "--module") {
      moduleLists.push_back(value());
    } else if (option == "--modules") {
      generated = count(3840);
    } else if (option == "--code") {
      generatedDefaults.Code = HexByte(value(), option);
    } else if (option == "--pins") {
      generatedDefaults.Pins = HexByte(value(), option);
    } else if (option == "--listen") {
      generatedDefaults.Listen = Address(value(), option);
    } else if (option == "--ip-base") {
      ipBase = Address(value(), option);
    } else if (option == "--port-base") {
      portBase = count(65535);
    } else if (option == "--no-tcp") {
      options.Server.Tcp = false;
    } else if (option == "--udp") {
      options.Server.Udp = true;
      if (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0)
        options.Server.UdpAddress = Address(value(), option);
    } else if (option == "--udp-port") {
      options.Server.UdpPort = static_cast<uint16_t>(Number(value(), 1, 65535, option));
    } else if (option == "--reply-delay-ms") {
      options.Server.ReplyDelayMs = static_cast<int>(count());
    } else if (option == "--reply-size") {
      options.Server.ReplySize = static_cast<size_t>(Number(value(), 32, 48, option));
    } else if (option == "--junk-outside-block") {
      options.Server.JunkOutsideBlock = static_cast<int>(count(128));
    } else if (option == "--junk-oversize") {
      options.Server.JunkOversize = static_cast<int>(count(128));
    } else if (option == "--junk-short") {
      options.Server.JunkShort = static_cast<int>(count(128));
    } else if (option == "--ack-delay-ms") {
      options.Behaviour.AckDelayMs = static_cast<int>(count());
    } else if (option == "--drop-acks") {
      options.Behaviour.DropAcks = static_cast<int>(count());
    } else if (option == "--split-frames") {
      options.Server.SplitFrames = true;
    } else if (option == "--byte-delay-ms") {
      options.Server.ByteDelayMs = static_cast<int>(count());
    } else if (option == "--close-after") {
      options.Behaviour.CloseAfter = static_cast<int>(count());
    } else if (option == "--reset-after") {
      options.Behaviour.ResetAfter = static_cast<int>(count());
    } else if (option == "--garbage-bytes") {
      options.Behaviour.GarbageBytes = static_cast<int>(count(65536));
    } else if (option == "--banner-repeat") {
      options.Behaviour.BannerRepeat = static_cast<int>(count(1000));
    } else if (option == "--lower-case") {
      options.Behaviour.LowerCase = true;
    } else if (option == "--banner-code") {
      options.Behaviour.BannerCode = value();
    } else if (option == "--no-banner") {
      options.Behaviour.NoBanner = true;
    } else if (option == "--close-on-connect") {
      options.Behaviour.CloseOnConnect = true;
    } else if (option == "--double-ff") {
      options.Behaviour.DoubleFf = true;
    } else if (option == "--transcript") {
      options.Transcript = value();
    } else if (option == "--ready-file") {
      options.ReadyFile = value();
    } else if (option == "--duration-s") {
      options.DurationS = count(86400 * 365);
    } else if (option == "--exit-with-parent") {
      // Takes effect while parsing, before main installs the SIGTERM handler, so a parent that
      // ends in that gap ends the process through the default action.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
    } else {
      throw TUsageError("unknown option " + option + " (see --help)");
    }
  }
  // With neither --module nor --modules, one module is parsed from an empty list: all defaults,
  // with index 0's MAC.
  if (moduleLists.empty() && generated == 0) moduleLists.push_back("");
  for (const std::string& list : moduleLists)
    options.Modules.push_back(ParseModule(list, options.Modules.size()));
  for (long n = 0; n < generated; ++n) {
    TModuleSettings module = generatedDefaults;
    // Generated MACs continue the numbering after the explicit modules: two --module options plus
    // --modules 2 give the generated ones indexes 2 and 3.
    module.Mac = MacOf(options.Modules.size());
    // n counts only generated modules, so the first one announces the --ip-base address itself.
    if (!ipBase.empty()) module.AnnouncedIp = AddressPlus(ipBase, static_cast<size_t>(n));
    // A base of 0 keeps the port from the defaults. --port-base 65534 with three generated modules
    // fails at n = 2, since 65536 is out of range.
    if (portBase > 0) {
      if (portBase + n > 65535) throw TUsageError("--port-base: ports run past 65535");
      module.Port = static_cast<uint16_t>(portBase + n);
    }
    options.Modules.push_back(module);
  }
  // Checked on the total because --modules alone is capped at 3840, but explicit modules add to
  // it.
  if (options.Modules.size() > 3840) throw TUsageError("at most 3840 modules");
  // Without TCP nothing listens, so the kernel picks no port. A port of 0 is replaced by 10000 +
  // index (module 3 announces 10003), while explicit ports are kept.
  if (!options.Server.Tcp)
    for (size_t i = 0; i < options.Modules.size(); ++i)
      if (options.Modules[i].Port == 0) options.Modules[i].Port = static_cast<uint16_t>(10000 + i);
  return options;
}
}  // namespace

// Exits with 2 for a bad command line, 1 when the transcript, a socket or the ready file cannot be
// opened or written, and otherwise 0 after serving.
int main(int argc, char** argv) {
  TOptions options;
  try {
    options = ParseOptions(argc, argv);
  } catch (const TUsageError& error) {
    std::fprintf(stderr, "twinlink-sim: %s\n", error.what());
    return 2;
  }

  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  // Ignored so that writing to a client that has gone away returns an error instead of killing the
  // simulator.
  signal(SIGPIPE, SIG_IGN);

  TTranscript transcript;
  // Open fails only when fopen fails, so errno still describes the cause here.
  if (!transcript.Open(options.Transcript)) {
    std::fprintf(stderr, "twinlink-sim: cannot write %s: %s\n", options.Transcript.c_str(),
                 std::strerror(errno));
    return 1;
  }
  // The server keeps a reference to the transcript, which is declared earlier and is therefore
  // destroyed after the server.
  TSimServer server(std::move(options.Modules), options.Behaviour, options.Server, transcript);
  std::string error;
  // The short-circuit order means the ready file is written only once every socket is open, so a
  // reader that sees "ready" can connect at once.
  if (!server.Start(error) ||
      (!options.ReadyFile.empty() && !server.WriteReadyFile(options.ReadyFile, error))) {
    std::fprintf(stderr, "twinlink-sim: %s\n", error.c_str());
    return 1;
  }
  // A duration of 0 means no deadline: time_point::max() is never reached, so only SIGTERM or
  // SIGINT end the run.
  const auto deadline = options.DurationS > 0 ? std::chrono::steady_clock::now() +
                                                    std::chrono::seconds(options.DurationS)
                                              : std::chrono::steady_clock::time_point::max();
  // Returns the same way for a signal and for the deadline; both exit with status 0.
  server.Run(gStop, deadline);
  return 0;
}
