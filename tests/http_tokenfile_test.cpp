// A token file's text: one row per case, what it gives or the error that names its line.
#include <gtest/gtest.h>

#include "http/TokenFile.h"

namespace {

struct TRow {
  const char* Name;
  std::string Text;
  std::vector<std::pair<std::string, std::string>> Tokens;  // name, token
  const char* Error = "";
};

const TRow ROWS[] = {
    // The old form: one bare token, named after its file.
    {"BareToken", "s3cret\n", {{"control", "s3cret"}}},
    {"BareTokenWithoutLineEnd", "s3cret", {{"control", "s3cret"}}},
    {"BlanksAndCrLf", "  \ts3cret \r\n", {{"control", "s3cret"}}},
    // A lab's file: one token a person or runner, comments and empty lines between.
    {"NamedTokens",
     "# bench lab\nalice: al1ce-t0ken\n\n ci-runner-1 :c1-t0ken\nbob.smith@lab:b0b\n",
     {{"alice", "al1ce-t0ken"}, {"ci-runner-1", "c1-t0ken"}, {"bob.smith@lab", "b0b"}}},
    {"BareBesideNamed", "s3cret\nci_2:c2\n", {{"control", "s3cret"}, {"ci_2", "c2"}}},
    // A token may hold any printable ASCII, ':' too after the name.
    {"ColonInToken", "alice:a:b=c/+\n", {{"alice", "a:b=c/+"}}},
    {"Base64Token",
     "Zm9vYmFyYmF6cXV4MTIzNDU2Nzg5MA==\n",
     {{"control", "Zm9vYmFyYmF6cXV4MTIzNDU2Nzg5MA=="}}},
    // Errors name the line and never quote a token.
    {"Empty", "", {}, "it holds no token"},
    {"CommentsOnly", "# none yet\n\n", {}, "it holds no token"},
    {"EmptyName", ":s3cret\n", {}, "line 1: the name before ':' is empty"},
    {"EmptyToken", "\nalice:\n", {}, "line 2: the token of 'alice' is empty"},
    {"NameWithBlank",
     "alice smith:s3cret\n",
     {},
     "line 1: the name 'alice smith' is not 1 to 64 letters, digits, '.', '_', '-' or '@'"},
    {"NameTooLong",
     std::string(65, 'a') + ":s3cret\n",
     {},
     "line 1: the name 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa...' is "
     "not 1 to "
     "64 letters, digits, '.', '_', '-' or '@'"},
    {"BlankInToken",
     "alice:s3 cret\n",
     {},
     "line 1: the token of 'alice' holds a blank or a character that is not printable ASCII"},
    {"ControlCharacterInToken",
     "alice:s3\x01"
     "cret\n",
     {},
     "line 1: the token of 'alice' holds a blank or a character that is not printable ASCII"},
    {"NameTwice",
     "alice:a1\nbob:b1\nalice:a2\n",
     {},
     "line 3: the name 'alice' is on line 1 already"},
    {"TwoBareTokens",
     "s3cret\nsecond\n",
     {},
     "line 2: a second token without a name (both would be 'control'): write NAME:TOKEN"},
    {"TokenTwice", "alice:same\nbob:same\n", {}, "line 2: the same token as on line 1"},
};

void PrintTo(const TRow& row, std::ostream* out) {
  *out << row.Name;
}

class TokenFileTest : public testing::TestWithParam<TRow> {};

TEST_P(TokenFileTest, ReadsAsTheRowSays) {
  const TRow& row = GetParam();
  const TTokenFileText read = ParseTokenFile(row.Text, "control", true);
  EXPECT_EQ(read.Error, row.Error);
  std::vector<std::pair<std::string, std::string>> tokens;
  for (const TToken& token : read.Tokens) {
    tokens.emplace_back(token.Name, token.Secret);
    EXPECT_TRUE(token.Control);
  }
  EXPECT_EQ(tokens, row.Tokens);
}

INSTANTIATE_TEST_SUITE_P(Rows, TokenFileTest, testing::ValuesIn(ROWS),
                         [](const auto& row) { return std::string(row.param.Name); });

TEST(TokenFile, ReadFileNamesItsBareTokenRead) {
  const TTokenFileText read = ParseTokenFile("r3ad\n", "read", false);
  ASSERT_EQ(read.Tokens.size(), 1u);
  EXPECT_EQ(read.Tokens[0], (TToken{"read", "r3ad", false}));
}

TEST(TokenFile, TokenLengthIsBounded) {
  const std::string longest(MAX_TOKEN_LENGTH, 'x');
  EXPECT_EQ(ParseTokenFile("a:" + longest, "control", true).Error, "");
  EXPECT_EQ(ParseTokenFile("a:" + longest + "x", "control", true).Error,
            "line 1: the token of 'a' is longer than 1024 characters");
}

// Tokens from the control and the read file together: no name and no token twice.
TEST(TokenFile, ClashesBetweenFiles) {
  const TToken alice{"alice", "a1", true}, grafana{"grafana", "g1", false};
  EXPECT_EQ(TokenClash({alice, grafana}), "");
  EXPECT_EQ(TokenClash({alice, {"alice", "other", false}}),
            "the name 'alice' is given to two tokens");
  EXPECT_EQ(TokenClash({alice, {"grafana", "a1", false}}),
            "'alice' and 'grafana' have the same token");
}

}  // namespace
