// The bytes on the control connection: Telnet framing (IAC SB ... IAC SE) under option 44 with
// the module's own pin command (0x32) and acknowledge (0x97).
#pragma once

#include <array>
#include <cstdint>
#include <string>

constexpr uint8_t IAC = 0xFF;
constexpr uint8_t SB = 0xFA;
constexpr uint8_t SE = 0xF0;
constexpr uint8_t NOP = 0xF1;
constexpr uint8_t AYT = 0xF6;
constexpr uint8_t COM_PORT_OPTION = 0x2C;
constexpr uint8_t PIN_COMMAND = 0x32;
constexpr uint8_t ACKNOWLEDGE = 0x97;
constexpr uint8_t READ_COMMAND = 0x30;

using TPinFrame = std::array<uint8_t, 7>;
using TShortFrame = std::array<uint8_t, 2>;

// The pin command frame (command byte 0 at index 4) and the probe, kept together.
constexpr std::array<uint8_t, 9> FRAME_TEMPLATE{
    IAC, SB, COM_PORT_OPTION, PIN_COMMAND, 0x00, IAC, SE, IAC, AYT};

// FF FA 2C 32 <command> FF F0
TPinFrame PinCommandFrame(uint8_t command);
constexpr TShortFrame PROBE_FRAME{IAC, AYT};
constexpr TShortFrame KEEP_ALIVE_FRAME{IAC, NOP};

// The identification banner: "<TOPAZ QD" at 0, configuration code digits at 32 and 33, ">" at 34.
constexpr char BANNER_TAG[] = "<TOPAZ QD";
constexpr size_t BANNER_MIN_SIZE = 35;
constexpr size_t BANNER_CODE_OFFSET = 32;
constexpr size_t BANNER_END_OFFSET = 34;

// "State output pins acknowledge (received FF FA 2C 97 21 FF F0)"
std::string AcknowledgeLogText(uint8_t pins);
// "sent FF FA 2C 32 25 FF F0": how a log line names the pin command frame it sent.
std::string SentFrameText(uint8_t command);
// The read's log lines have always spelt the frame's end "FO"; log readers match it as it is.
constexpr char READ_SENT_TEXT[] = "sent FF FA 2C 32 30 FF FO";
