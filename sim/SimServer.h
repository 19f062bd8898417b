// The simulated modules' sockets and the one poll() loop that serves them: a TCP control
// service per module (one client at a time), the optional discovery responder, and the timing
// of every outgoing write (delays, split frames, byte-by-byte sending).
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "sim/DiscoveryResponder.h"
#include "sim/SimModule.h"
#include "sim/Transcript.h"

struct TServerOptions {
  bool Tcp = true;
  bool Udp = false;
  std::string UdpAddress = "0.0.0.0";
  uint16_t UdpPort = 9999;
  int ReplyDelayMs = 0;
  size_t ReplySize = 48;
  int JunkOutsideBlock = 0;
  int JunkOversize = 0;
  int JunkShort = 0;
  bool SplitFrames = false;
  int ByteDelayMs = 0;
};

class TSimServer {
 public:
  using TClock = std::chrono::steady_clock;

  TSimServer(std::vector<TModuleSettings> modules, TModuleBehaviour behaviour,
             TServerOptions options, TTranscript& transcript);
  ~TSimServer();
  TSimServer(const TSimServer&) = delete;
  TSimServer& operator=(const TSimServer&) = delete;

  // Opens every socket; false with `error` set when one can't be opened.
  bool Start(std::string& error);
  // "module <i> <listen address> <tcp port>" per module, then "ready"; replaced atomically.
  bool WriteReadyFile(const std::string& path, std::string& error) const;
  // Serves until `stop` is set or the deadline passes.
  void Run(const volatile std::sig_atomic_t& stop, TClock::time_point deadline);

 private:
  struct TChunk {
    TClock::time_point Due;
    std::vector<uint8_t> Bytes;
    size_t Sent = 0;
    TAfterSend After = TAfterSend::asNothing;
  };
  struct TSlot {
    std::unique_ptr<TSimModule> Module;
    int Listener = -1;
    int Connection = -1;
    uint16_t Port = 0;  // the TCP port announced and listened on
    std::deque<TChunk> Queue;
    TClock::time_point LastDue;
  };

  std::string AnnouncedIp(const TSlot& slot) const;
  std::vector<std::vector<uint8_t>> DiscoveryReplies() const;
  void Accept(size_t index);
  void Read(size_t index);
  void Schedule(size_t index, std::vector<TReply> replies);
  // Writes what is due; the time of the next chunk, or max() when none waits.
  TClock::time_point Flush(size_t index);
  void Disconnect(size_t index, bool reset);

  TModuleBehaviour FBehaviour;  // before FSlots: the modules refer to it
  TServerOptions FOptions;
  TTranscript& FTranscript;
  bool FOwnNamespace;
  std::vector<TSlot> FSlots;
  std::unique_ptr<TDiscoveryResponder> FResponder;
};
