// One simulated relay module: its pin byte, its banner, and the reading of the control stream,
// which may arrive cut anywhere. It answers in replies; the server decides when bytes go out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TModuleSettings {
  uint8_t Code = 0xE0;  // output configuration code in the banner
  uint8_t Pins = 0x00;  // pin byte at start: a clear bit is a pin at its Hi level
  std::array<uint8_t, 6> Mac{};
  std::string AnnouncedIp;  // in discovery replies; empty: the listen address
  std::string Listen = "127.0.0.1";
  uint16_t Port = 0;  // 0: chosen by the kernel
};

// Misbehaviour and banner options, the same for every module.
struct TModuleBehaviour {
  int AckDelayMs = 0;
  int DropAcks = 0;
  int CloseAfter = 0;  // 0: never
  int ResetAfter = 0;  // 0: never
  int GarbageBytes = 0;
  int BannerRepeat = 1;
  bool LowerCase = false;
  bool NoBanner = false;
  bool CloseOnConnect = false;  // close each connection as soon as it is accepted
  bool DoubleFf = false;        // double a 0xFF pin byte as Telnet data would be
  std::string BannerCode;       // raw text at byte 32 instead of the code's digits
};

enum class TAfterSend { asNothing, asClose, asReset };

struct TReply {
  std::vector<uint8_t> Bytes;  // one write (may be empty: only the action)
  int DelayMs = 0;             // not before this long from now
  TAfterSend After = TAfterSend::asNothing;
};

class TSimModule {
 public:
  TSimModule(TModuleSettings settings, const TModuleBehaviour& behaviour);

  // A client connected: the stream starts afresh.
  std::vector<TReply> Connected();
  std::vector<TReply> Received(const uint8_t* data, size_t count);

  uint8_t Pins() const { return FPins; }
  const TModuleSettings& Settings() const { return FSettings; }
  std::vector<uint8_t> Banner() const;

 private:
  enum class TParse { tpData, tpCommand, tpOptionByte, tpSub, tpSubIac };
  static constexpr size_t MAX_SUB = 64;

  void SubnegotiationEnded(std::vector<TReply>& out);
  void PinCommand(uint8_t command, std::vector<TReply>& out);

  TModuleSettings FSettings;
  const TModuleBehaviour& FBehaviour;
  uint8_t FPins;
  int FDropsLeft;
  int FCommands = 0;  // pin commands on this connection
  TParse FParse = TParse::tpData;
  std::vector<uint8_t> FSub;
  bool FSubTooLong = false;
};
