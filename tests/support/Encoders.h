#pragma once

// The encoders of the crawl tests' compressed bodies: zlib (gzip, the zlib
// format that "deflate" names, raw deflate), brotli and zstd. Only the crawl
// tests, which link the encoders, include this header.

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <string>

namespace quarvel::testing {

// `text` compressed with zlib: windowBits 31 makes gzip, 15 the zlib
// format, -15 raw deflate.
inline std::string ZlibEncoded(const std::string& text, int windowBits) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::string BrotliEncoded(const std::string& text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                    BROTLI_DEFAULT_MODE, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

inline std::string ZstdEncoded(const std::string& text) {
  std::string out(ZSTD_compressBound(text.size()), '\0');
  const std::size_t size = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3);
  EXPECT_FALSE(ZSTD_isError(size));
  out.resize(size);
  return out;
}

// `text` in the coding `encoding` names (gzip, deflate, br, zstd), or as it
// is for any other name.
inline std::string Encoded(const std::string& text, const std::string& encoding) {
  if (encoding == "gzip") return ZlibEncoded(text, 31);
  if (encoding == "deflate") return ZlibEncoded(text, 15);
  if (encoding == "br") return BrotliEncoded(text);
  if (encoding == "zstd") return ZstdEncoded(text);
  return text;
}

}  // namespace quarvel::testing
