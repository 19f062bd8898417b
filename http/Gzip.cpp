/*
 * Decides from a client's Accept-Encoding header whether it takes gzip, and compresses a whole
 * answer into gzip form in a single deflate pass. The output buffer is sized to zlib's worst-case
 * bound for the input, then cut to what was written.
 */
#include "http/Gzip.h"

#include <zlib.h>

#include <QByteArray>
#include <QList>

bool AcceptsGzip(std::string_view acceptEncoding) {
  const QList<QByteArray> items =
      QByteArray(acceptEncoding.data(), static_cast<qsizetype>(acceptEncoding.size())).split(',');
  for (const QByteArray& item : items) {
    const QList<QByteArray> parts = item.split(';');
    const QByteArray coding = parts.front().trimmed().toLower();
    if (coding != "gzip" && coding != "*") continue;
    double quality = 1.0;
    for (qsizetype i = 1; i < parts.size(); ++i) {
      const QByteArray parameter = parts[i].trimmed().toLower();
      if (parameter.startsWith("q=")) {
        bool ok = false;
        quality = parameter.mid(2).toDouble(&ok);
        // A q value that does not parse counts as 0 and refuses the item. If an item has several q
        // parameters, the last one wins.
        if (!ok) quality = 0;
      }
    }
    // One acceptable item is enough. For example, "gzip;q=0, *" still returns true through the
    // star.
    if (quality > 0) return true;
  }
  return false;
}

std::optional<std::string> Gzip(std::string_view data) {
  z_stream stream{};
  // 15 + 16: the gzip wrapper around deflate's stream.
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::nullopt;
  // The buffer is sized to deflateBound, so one Z_FINISH call has room for the whole stream. Any
  // result other than Z_STREAM_END returns none.
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  const size_t written = out.size() - stream.avail_out;
  deflateEnd(&stream);
  if (result != Z_STREAM_END) return std::nullopt;
  out.resize(written);
  return out;
}
