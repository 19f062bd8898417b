// For scripts/bench-service: switches one module through the bridge while others are switched, and
// measures the time from the set command to its state message on the broker. MODE "burst": the
// others' commands go out in the same moment, just before the target's (the worst case: the
// target waits for all of them); "steady": the others are kept switching, each once a second,
// spread evenly over the second, and the target is switched in the middle of that traffic.
// Prints "samples N median_ms X p99_ms Y max_ms Z"; exit 1 on a timeout.
//   mqtt_fleet_probe PORT PREFIX SAMPLES MODE TARGET_ID [OTHER_ID...]
#include <mosquitto.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {
using TClock = std::chrono::steady_clock;

struct TProbe {
  std::map<std::string, std::string> States;  // state topic -> payload
};

// Steady mode's load: the others switched in turn, each once a second.
struct TSteadyLoad {
  std::vector<std::string> Ids;
  std::string Prefix;
  size_t Next = 0;
  TClock::time_point Due = TClock::now();
};
TSteadyLoad* gLoad = nullptr;

void RunLoad(mosquitto* client, TProbe& probe) {
  if (!gLoad || gLoad->Ids.empty()) return;
  const auto period = std::chrono::microseconds(1000000 / gLoad->Ids.size());
  while (TClock::now() >= gLoad->Due) {
    const std::string& id = gLoad->Ids[gLoad->Next];
    const std::string want =
        probe.States[gLoad->Prefix + "/" + id + "/1/state"] == "ON" ? "OFF" : "ON";
    mosquitto_publish(client, nullptr, (gLoad->Prefix + "/" + id + "/1/set").c_str(),
                      static_cast<int>(want.size()), want.data(), 0, false);
    gLoad->Next = (gLoad->Next + 1) % gLoad->Ids.size();
    gLoad->Due += period;
  }
}

// A subscriber that acknowledges the broker's packets at once, as twinlinkd does.
const bool gQuickAck = std::getenv("TWINLINK_PROBE_QUICKACK") != nullptr;

bool PumpUntil(mosquitto* client, TProbe& probe, const std::function<bool()>& done, int timeoutMs) {
  const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (TClock::now() > deadline) return false;
    RunLoad(client, probe);
    if (gQuickAck) {
      const int one = 1;
      setsockopt(mosquitto_socket(client), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    }
    if (mosquitto_loop(client, 1, 100) != MOSQ_ERR_SUCCESS) return false;
  }
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr,
                 "usage: mqtt_fleet_probe PORT PREFIX SAMPLES burst|steady TARGET_ID "
                 "[OTHER_ID...]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::string prefix = argv[2];
  const int samples = std::atoi(argv[3]);
  const bool steady = std::string(argv[4]) == "steady";
  std::vector<std::string> ids(argv + 5, argv + argc);
  mosquitto_lib_init();
  TProbe probe;
  mosquitto* client = mosquitto_new("fleet-probe", true, &probe);
  mosquitto_message_callback_set(client, [](mosquitto*, void* self, const mosquitto_message* m) {
    static_cast<TProbe*>(self)->States[m->topic] =
        std::string(static_cast<const char*>(m->payload), static_cast<size_t>(m->payloadlen));
  });
  // A client that sends many small commands at once, as an automation does.
  mosquitto_int_option(client, MOSQ_OPT_TCP_NODELAY, 1);
  if (mosquitto_connect(client, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) return 1;
  mosquitto_subscribe(client, nullptr, (prefix + "/+/1/state").c_str(), 1);
  const auto state = [&](const std::string& id) { return prefix + "/" + id + "/1/state"; };
  if (!PumpUntil(
          client, probe,
          [&] {
            for (const std::string& id : ids)
              if (!probe.States.count(state(id))) return false;
            return true;
          },
          20000)) {
    std::fprintf(stderr, "not every module's state arrived\n");
    return 1;
  }
  std::vector<double> latencies;
  if (steady) {
    TSteadyLoad load{std::vector<std::string>(ids.begin() + 1, ids.end()), prefix};
    gLoad = &load;
    PumpUntil(
        client, probe, [] { return false; }, 1000);  // a second of the others' traffic
    for (int s = 0; s < samples; ++s) {
      const std::string want = probe.States[state(ids[0])] == "ON" ? "OFF" : "ON";
      mosquitto_publish(client, nullptr, (prefix + "/" + ids[0] + "/1/set").c_str(),
                        static_cast<int>(want.size()), want.data(), 0, false);
      const auto start = TClock::now();
      if (!PumpUntil(
              client, probe, [&] { return probe.States[state(ids[0])] == want; }, 10000)) {
        std::fprintf(stderr, "sample %d: no state for the target\n", s);
        return 1;
      }
      latencies.push_back(std::chrono::duration<double, std::milli>(TClock::now() - start).count());
      PumpUntil(
          client, probe, [] { return false; }, 20);  // the next sample lands elsewhere
    }
    gLoad = nullptr;
  }
  for (int s = 0; s < samples && !steady; ++s) {
    std::map<std::string, std::string> wanted;
    // The others first, then the target at once: all queued in the same moment.
    for (size_t i = ids.size(); i-- > 0;) {
      const std::string want = probe.States[state(ids[i])] == "ON" ? "OFF" : "ON";
      wanted[ids[i]] = want;
      mosquitto_publish(client, nullptr, (prefix + "/" + ids[i] + "/1/set").c_str(),
                        static_cast<int>(want.size()), want.data(), 0, false);
    }
    const auto start = TClock::now();
    if (!PumpUntil(
            client, probe, [&] { return probe.States[state(ids[0])] == wanted[ids[0]]; }, 10000)) {
      std::fprintf(stderr, "sample %d: no state for the target\n", s);
      return 1;
    }
    latencies.push_back(std::chrono::duration<double, std::milli>(TClock::now() - start).count());
    PumpUntil(
        client, probe,
        [&] {
          for (const auto& [id, want] : wanted)
            if (probe.States[state(id)] != want) return false;
          return true;
        },
        10000);
  }
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) {
    return latencies[std::min(latencies.size() - 1, static_cast<size_t>(q * latencies.size()))];
  };
  std::printf("samples %zu median_ms %.2f p99_ms %.2f max_ms %.2f\n", latencies.size(), at(0.5),
              at(0.99), latencies.back());
  mosquitto_disconnect(client);
  mosquitto_destroy(client);
  mosquitto_lib_cleanup();
  return 0;
}
