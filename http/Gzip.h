// Answers compressed for clients that ask (Accept-Encoding: gzip): the module list of a large
// fleet is mostly the same keys again, and shrinks about tenfold.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Answers shorter than this go as they are: compressing them saves nothing worth the time.
constexpr size_t GZIP_FROM_BYTES = 1024;

// The Accept-Encoding header's list takes gzip (or *) with a quality above 0.
bool AcceptsGzip(std::string_view acceptEncoding);
// The gzip form of data (zlib, fastest level); none when zlib fails.
std::optional<std::string> Gzip(std::string_view data);
