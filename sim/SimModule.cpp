/*
 * Plays one module's side of a Telnet-framed control stream. Received runs each byte through a
 * small state machine that skips plain data and option negotiations and collects subnegotiations.
 * On IAC SE it passes a three-byte COM_PORT_OPTION, PIN_COMMAND frame to PinCommand, which changes
 * the pin byte and builds the acknowledge. Parse state lasts between calls, so a frame cut across
 * reads is finished by the next one. Connected resets that state for each new connection.
 */
#include "sim/SimModule.h"

#include <cstdio>

#include "link/Frames.h"

namespace {
constexpr uint8_t WILL = 0xFB, WONT = 0xFC, DO = 0xFD, DONT = 0xFE;
constexpr int BANNER_SPACING_MS = 20;  // repeated banners arrive as reads of their own
}  // namespace

TSimModule::TSimModule(TModuleSettings settings, const TModuleBehaviour& behaviour)
    : FSettings(std::move(settings)),
      FBehaviour(behaviour),
      FPins(FSettings.Pins),
      FDropsLeft(behaviour.DropAcks) {}

std::vector<uint8_t> TSimModule::Banner() const {
  std::string text = std::string(BANNER_TAG) + " Twinlink relay v1.7";
  // Pads with spaces or cuts the tag text, so the code always starts at BANNER_CODE_OFFSET.
  text.resize(BANNER_CODE_OFFSET, ' ');
  if (!FBehaviour.BannerCode.empty()) {
    text += FBehaviour.BannerCode;
  } else {
    char digits[3];
    // Code 0xE0 prints as E0, or as e0 with LowerCase; two hex digits plus the terminator fit in
    // digits[3].
    std::snprintf(digits, sizeof digits, FBehaviour.LowerCase ? "%02x" : "%02X", FSettings.Code);
    text += digits;
  }
  text += ">\r\n";
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<TReply> TSimModule::Connected() {
  FParse = TParse::tpData;
  FSub.clear();
  FCommands = 0;
  std::vector<TReply> out;
  // Returns before any garbage: an action-only reply with no bytes that closes the connection.
  if (FBehaviour.CloseOnConnect) return {{{}, 0, TAfterSend::asClose}};
  if (FBehaviour.GarbageBytes > 0) {
    TReply garbage;
    // Never IAC and never '<': it must not pass for a frame or a banner.
    for (int i = 0; i < FBehaviour.GarbageBytes; ++i)
      garbage.Bytes.push_back(static_cast<uint8_t>(0x21 + (i * 37) % 0x1B));
    out.push_back(std::move(garbage));
  }
  return out;
}

std::vector<TReply> TSimModule::Received(const uint8_t* data, size_t count) {
  std::vector<TReply> out;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t byte = data[i];
    switch (FParse) {
      case TParse::tpData:
        if (byte == IAC) FParse = TParse::tpCommand;  // other data is not ours: ignored
        break;
      case TParse::tpCommand:
        FParse = TParse::tpData;
        if (byte == SB) {
          FSub.clear();
          FSubTooLong = false;
          FParse = TParse::tpSub;
        } else if (byte == AYT && !FBehaviour.NoBanner) {
          // With BannerRepeat 3 the banners are due at 0, 20 and 40 ms.
          for (int n = 0; n < FBehaviour.BannerRepeat; ++n)
            out.push_back({Banner(), n * BANNER_SPACING_MS, TAfterSend::asNothing});
        } else if (byte == WILL || byte == WONT || byte == DO || byte == DONT) {
          FParse = TParse::tpOptionByte;
        }
        break;  // NOP and the rest: nothing to do
      case TParse::tpOptionByte:
        FParse = TParse::tpData;
        break;
      case TParse::tpSub:
        if (byte == IAC) {
          FParse = TParse::tpSubIac;
        } else if (FSub.size() < MAX_SUB) {
          FSub.push_back(byte);
        } else {
          // Bytes past MAX_SUB are dropped, but the frame is marked too long so that
          // SubnegotiationEnded ignores it.
          FSubTooLong = true;
        }
        break;
      case TParse::tpSubIac:
        if (byte == SE) {
          FParse = TParse::tpData;
          SubnegotiationEnded(out);
        } else {
          // IAC IAC is a data 0xFF; anything else is a broken frame, read on as data.
          if (byte == IAC && FSub.size() < MAX_SUB) FSub.push_back(IAC);
          FParse = TParse::tpSub;
        }
        break;
    }
  }
  return out;
}

void TSimModule::SubnegotiationEnded(std::vector<TReply>& out) {
  if (!FSubTooLong && FSub.size() == 3 && FSub[0] == COM_PORT_OPTION && FSub[1] == PIN_COMMAND)
    PinCommand(FSub[2], out);
}

void TSimModule::PinCommand(uint8_t command, std::vector<TReply>& out) {
  // Command 0x13 is operation 1 on pin 3 and sets bit 3 (0x00 becomes 0x08), while 0x25 clears bit
  // 5. Pins 8 to 15 and other operations leave the byte as it is.
  const unsigned operation = command >> 4, pin = command & 0x0F;
  if (pin < 8 && operation == 1) FPins = static_cast<uint8_t>(FPins | (1u << pin));
  if (pin < 8 && operation == 2) FPins = static_cast<uint8_t>(FPins & ~(1u << pin));
  // Every pin command, known or not, gets its one acknowledge carrying the whole pin byte.
  TReply reply;
  reply.DelayMs = FBehaviour.AckDelayMs;
  // FDropsLeft is set only in the constructor, not by Connected, so the first DropAcks
  // acknowledges of the module's life are swallowed, on whichever connection they fall.
  if (FDropsLeft > 0) {
    --FDropsLeft;
  } else {
    reply.Bytes = {IAC, SB, COM_PORT_OPTION, ACKNOWLEDGE, FPins};
    if (FPins == IAC && FBehaviour.DoubleFf) reply.Bytes.push_back(IAC);
    reply.Bytes.insert(reply.Bytes.end(), {IAC, SE});
  }
  ++FCommands;
  // A dropped acknowledge still counts. If both limits are hit on the same command, reset wins
  // because it is assigned last.
  if (FBehaviour.CloseAfter > 0 && FCommands == FBehaviour.CloseAfter)
    reply.After = TAfterSend::asClose;
  if (FBehaviour.ResetAfter > 0 && FCommands == FBehaviour.ResetAfter)
    reply.After = TAfterSend::asReset;
  // A dropped acknowledge with no action queues nothing at all.
  if (!reply.Bytes.empty() || reply.After != TAfterSend::asNothing) out.push_back(std::move(reply));
}
