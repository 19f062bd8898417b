// The one reading of a text that names a module: every rule of every front-end, as a table over
// one list of modules.
#include <gtest/gtest.h>

#include "fleet/Resolver.h"

namespace {

// The list, in the order the fleet lists it.
const std::vector<TModuleIdentity> MODULES = {
    {"02544c01a00a", "02:54:4C:01:A0:0A", "10.0.0.50", 5000, "Router"},
    {"10_0_0_51_5000", "", "10.0.0.51", 5000, "Rack 2/read: top"},
    // Named like a MAC that no module listed has.
    {"02544c01a00c", "02:54:4C:01:A0:0C", "10.0.0.52", 5000, "02:54:4C:01:A0:0B"},
    // Named like another module's ADDRESS:PORT.
    {"02544c01a00d", "02:54:4C:01:A0:0D", "10.0.0.53", 5000, "10.0.0.50:5000"},
    // Shares its address with the one before, and its name with the first.
    {"02544c01a00e", "02:54:4C:01:A0:0E", "10.0.0.53", 5001, "Router"},
    // Suspended, still at the first one's address and port.
    {"02544c01a00f", "02:54:4C:01:A0:0F", "10.0.0.50", 5000, std::nullopt},
    // Named like another module's ID, and like an ADDRESS:PORT that is none.
    {"10_0_0_99_5000", "", "10.0.0.99", 5000, "02544c01a00a"},
    {"10_0_0_98_5000", "", "10.0.0.98", 5000, "10.0.0.99:70000"},
    // Names of every kind of character.
    {"10_0_0_97_5000", "", "10.0.0.97", 5000, " Pump house "},
    {"10_0_0_96_5000", "", "10.0.0.96", 5000, "/"},
    {"10_0_0_95_5000", "", "10.0.0.95", 5000, "Kitchen #3 ?a=b&c%2F ünï"},
};

const TResolveRules SERVICE{};                 // the API, the page, the watchdog, TFleet::Find
const TResolveRules PDU{.BareAddress = true};  // pdudaemon's routes
const TResolveRules CTL{.Unlisted = true};     // twinlinkctl over its settings file

TEST(FleetResolver, EveryRuleOfEveryFrontEnd) {
  struct TRow {
    const char* Text;
    const TResolveRules& Rules;
    TMatch How;
    const char* Id;  // "" when none is named
    bool Ambiguous = false;
  };
  const TRow rows[] = {
      // ID: exactly as the fleet writes it.
      {"02544c01a00a", SERVICE, TMatch::mId, "02544c01a00a"},
      {"10_0_0_51_5000", PDU, TMatch::mId, "10_0_0_51_5000"},
      {"02544C01A00A", SERVICE, TMatch::mNone, ""},
      // MAC: any case, ':' or '-' (even mixed) between the pairs.
      {"02:54:4C:01:A0:0A", SERVICE, TMatch::mMac, "02544c01a00a"},
      {"02:54:4c:01:a0:0a", SERVICE, TMatch::mMac, "02544c01a00a"},
      {"02-54-4c-01-a0-0a", PDU, TMatch::mMac, "02544c01a00a"},
      {"02-54:4C-01:a0-0A", CTL, TMatch::mMac, "02544c01a00a"},
      {"0254.4c01.a00a", SERVICE, TMatch::mNone, ""},
      {"02:54:4C:01:A0:0", SERVICE, TMatch::mNone, ""},
      // ADDRESS:PORT; two modules there (a suspended one): the first listed.
      {"10.0.0.50:5000", SERVICE, TMatch::mAddressPort, "02544c01a00a"},
      {"10.0.0.50:05000", SERVICE, TMatch::mAddressPort, "02544c01a00a"},
      {"10.0.0.51:5000", PDU, TMatch::mAddressPort, "10_0_0_51_5000"},
      {"10.0.0.53:5001", SERVICE, TMatch::mAddressPort, "02544c01a00e"},
      {"10.0.0.51:5001", SERVICE, TMatch::mNone, ""},
      // Stored name, exactly; two modules with one name: neither (ambiguous, both listed).
      {"Router", SERVICE, TMatch::mNone, "", true},
      {"Router", PDU, TMatch::mNone, "", true},
      {"Router", CTL, TMatch::mNone, "", true},
      {"router", SERVICE, TMatch::mNone, ""},
      {"Rack 2/read: top", SERVICE, TMatch::mName, "10_0_0_51_5000"},
      {"Rack 2/read: top", PDU, TMatch::mName, "10_0_0_51_5000"},
      {"Rack 2/read: top", CTL, TMatch::mName, "10_0_0_51_5000"},
      {" Pump house ", SERVICE, TMatch::mName, "10_0_0_97_5000"},
      {"Pump house", SERVICE, TMatch::mNone, ""},
      {"/", SERVICE, TMatch::mName, "10_0_0_96_5000"},
      {"Kitchen #3 ?a=b&c%2F ünï", SERVICE, TMatch::mName, "10_0_0_95_5000"},
      // An ID, a MAC or ADDRESS:PORT wins over a name that reads the same.
      {"02544c01a00a", CTL, TMatch::mId, "02544c01a00a"},
      {"10.0.0.50:5000", PDU, TMatch::mAddressPort, "02544c01a00a"},
      // A name that reads as a MAC or ADDRESS:PORT no module listed has: the service reads it as
      // the name; twinlinkctl, which reaches modules beyond its list, as what it reads as.
      {"02:54:4C:01:A0:0B", SERVICE, TMatch::mName, "02544c01a00c"},
      {"02:54:4C:01:A0:0B", CTL, TMatch::mMac, ""},
      {"10.0.0.99:70000", SERVICE, TMatch::mName, "10_0_0_98_5000"},
      {"10.0.0.60:5000", SERVICE, TMatch::mNone, ""},
      {"10.0.0.60:5000", CTL, TMatch::mAddressPort, ""},
      // An address alone: pdudaemon's routes only, and only when one module has it.
      {"10.0.0.51", SERVICE, TMatch::mNone, ""},
      {"10.0.0.51", CTL, TMatch::mNone, ""},
      {"10.0.0.51", PDU, TMatch::mAddress, "10_0_0_51_5000"},
      {"10.0.0.53", PDU, TMatch::mNone, "", true},
      {"10.0.0.60", PDU, TMatch::mNone, ""},
      // Nothing.
      {"Nobody", SERVICE, TMatch::mNone, ""},
      {"", PDU, TMatch::mNone, ""},
  };
  for (const TRow& row : rows) {
    const TResolution found = ResolveModule(MODULES, row.Text, row.Rules);
    const std::string named = found.Index ? MODULES.at(*found.Index).Id : "";
    EXPECT_EQ(found.How, row.How) << "'" << row.Text << "'";
    EXPECT_EQ(named, row.Id) << "'" << row.Text << "'";
    EXPECT_EQ(found.Ambiguous, row.Ambiguous) << "'" << row.Text << "'";
  }
}

// An ambiguous text lists every module it matches, so that the refusal names them all; one
// module stored in two sections (one MAC) is one module.
TEST(FleetResolver, AmbiguousTextsListEachModule) {
  const auto ids = [](const TResolution& found) {
    std::vector<std::string> named;
    for (const size_t index : found.Matches) named.push_back(MODULES.at(index).Id);
    return named;
  };
  EXPECT_EQ(ids(ResolveModule(MODULES, "Router", SERVICE)),
            (std::vector<std::string>{"02544c01a00a", "02544c01a00e"}));
  EXPECT_EQ(ids(ResolveModule(MODULES, "10.0.0.53", PDU)),
            (std::vector<std::string>{"02544c01a00d", "02544c01a00e"}));
  EXPECT_TRUE(ResolveModule(MODULES, "Rack 2/read: top", SERVICE).Matches.empty());

  const std::vector<TModuleIdentity> stored = {
      {.Mac = "02:54:4C:01:A0:0A", .Address = "10.0.0.5", .Port = 5000, .Name = "Router"},
      {.Mac = "02:54:4C:01:A0:0A", .Name = "Router"},
      {.Address = "10.0.0.6", .Port = 5000, .Name = "Pump"},
      {.Address = "10.0.0.7", .Port = 5000, .Name = "Pump"}};
  const TResolution one = ResolveModule(stored, "Router", CTL);
  EXPECT_EQ(one.How, TMatch::mName);
  EXPECT_EQ(one.Index, 0u);
  EXPECT_FALSE(one.Ambiguous);
  const TResolution two = ResolveModule(stored, "Pump", CTL);
  EXPECT_TRUE(two.Ambiguous);
  EXPECT_EQ(two.Matches, (std::vector<size_t>{2, 3}));
}

TEST(FleetResolver, AModuleWithoutIdOrNameIsNeverNamedByNothing) {
  // twinlinkctl's settings file gives no IDs, and not every section a name.
  const std::vector<TModuleIdentity> stored = {{.Mac = "02:54:4C:01:A0:0A"},
                                               {.Address = "10.0.0.5", .Port = 5000}};
  for (const TResolveRules& rules : {SERVICE, PDU, CTL})
    EXPECT_EQ(ResolveModule(stored, "", rules).How, TMatch::mNone);
}

TEST(FleetResolver, WhatATextSaysOnItsOwn) {
  using enum TModuleText::TShape;
  struct TRow {
    const char* Text;
    TModuleText::TShape Shape;
    bool Valid;
    const char* Address;
    int Port;  // of a valid one
    const char* Mac;
  };
  const TRow rows[] = {
      {"10.0.0.5:5000", tsAddressPort, true, "10.0.0.5", 5000, ""},
      {"10.0.0.5:65535", tsAddressPort, true, "10.0.0.5", 65535, ""},
      {"10.0.0.5:0", tsAddressPort, false, "10.0.0.5", 0, ""},
      {"10.0.0.5:65536", tsAddressPort, false, "10.0.0.5", 0, ""},
      {"10.0.0.5:99999999999999999999", tsAddressPort, false, "10.0.0.5", 0, ""},
      {"256.0.0.5:5000", tsAddressPort, false, "256.0.0.5", 0, ""},
      {"010.0.0.5:5000", tsAddressPort, false, "010.0.0.5", 0, ""},
      {"10.0.0.5", tsAddress, true, "10.0.0.5", 0, ""},
      {"999.1.1.1", tsAddress, false, "999.1.1.1", 0, ""},
      {"10.0.0.5:", tsOther, false, "", 0, ""},
      {"relay.lan:5000", tsOther, false, "", 0, ""},
      {" 10.0.0.5:5000", tsOther, false, "", 0, ""},
      {"02:54:4c:01:a0:0a", tsOther, false, "", 0, "02:54:4C:01:A0:0A"},
      {"02-54-4C-01-A0-0A", tsOther, false, "", 0, "02:54:4C:01:A0:0A"},
      {"02:54:4C:01:A0:0G", tsOther, false, "", 0, ""},
  };
  for (const TRow& row : rows) {
    const TModuleText said = ReadModuleText(row.Text);
    EXPECT_EQ(said.Shape, row.Shape) << row.Text;
    EXPECT_EQ(said.Valid, row.Valid) << row.Text;
    EXPECT_EQ(said.Address, row.Address) << row.Text;
    if (row.Valid) {
      EXPECT_EQ(said.Port, row.Port) << row.Text;
    }
    EXPECT_EQ(said.Mac, row.Mac) << row.Text;
  }
}

}  // namespace
