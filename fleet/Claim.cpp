/*
 * Orders module ownership claims and converts them to and from JSON. Wins compares counters first
 * and, on a tie, instance names byte by byte. ParseClaim accepts only whole counters that a JSON
 * double holds exactly, so ClaimJson's output reads back to the same claim.
 */
#include "fleet/Claim.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace {
// JSON numbers are doubles: whole ones are exact up to here.
constexpr double LARGEST_COUNTER = 9007199254740992.0;  // 2^53
}  // namespace

bool Wins(const TClaim& claim, const TClaim& other) {
  if (claim.Counter != other.Counter) return claim.Counter > other.Counter;
  // On equal counters an empty claim never wins, so two empty claims tie. For counters 3 and 3
  // from "a" and "b", "a" wins.
  if (claim.Empty()) return false;
  return claim.Instance < other.Instance;
}

const TClaim& Later(const TClaim& claim, const TClaim& other) {
  // When neither claim wins, the first argument is returned.
  return Wins(other, claim) ? other : claim;
}

TClaim NextClaim(const TClaim& highest, const std::string& instance) {
  // No claim (counter 0) gives counter 1, the lowest one ParseClaim accepts.
  return {instance, highest.Counter + 1};
}

std::string ClaimJson(const TClaim& claim) {
  const QJsonObject object{{"instance", QString::fromStdString(claim.Instance)},
                           {"counter", static_cast<double>(claim.Counter)}};
  return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

std::optional<TClaim> ParseClaim(const std::string& payload) {
  QJsonParseError error{};
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray::fromStdString(payload), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonObject object = document.object();
  const QJsonValue instance = object["instance"], counter = object["counter"];
  if (!instance.isString() || instance.toString().isEmpty() || !counter.isDouble())
    return std::nullopt;
  const double number = counter.toDouble();
  // Zero, negative, fractional and above-2^53 counters are refused, for example 0 or 2.5.
  if (number < 1 || number > LARGEST_COUNTER || std::floor(number) != number) return std::nullopt;
  return TClaim{instance.toString().toStdString(), static_cast<uint64_t>(number)};
}
