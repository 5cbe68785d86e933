// Fuzzes the decoder of content-encoded bodies: arbitrary bytes under
// arbitrary codings (chains, unknown names, too many of them), whole and in
// blocks of any size, with any limit. The decoded bytes never pass the limit
// and are counted right; but for deflate (whose reading as a raw stream
// depends on the first block) the blocks give what the whole body gives (as
// far as both go, when the limit or a fault cuts it); and a body encoded
// here (gzip, zlib, zstd) decodes back to itself.

#include <fuzzer/FuzzedDataProvider.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "crawl/BodyDecoder.h"

namespace {

using quarvel::BodyDecoder;

const char* const kCodings[] = {"gzip",
                                "deflate",
                                "br",
                                "zstd",
                                "identity",
                                "x-gzip",
                                "gzip, br",
                                "br, zstd",
                                "none, gz",
                                "compress",
                                " , ",
                                "zstd,gzip",
                                "deflate, deflate",
                                "identity,identity,identity,identity,identity,gzip"};

BodyDecoder::Status Decode(const std::string& coding, std::string_view body, std::size_t block,
                           std::int64_t limit, std::string& out) {
  BodyDecoder decoder(coding, limit);
  BodyDecoder::Status status = decoder.HeaderStatus();
  for (std::size_t at = 0; status == BodyDecoder::Status::Ok && at < body.size(); at += block) {
    status = decoder.Write(body.substr(at, block), out);
  }
  Check(static_cast<std::int64_t>(out.size()) <= limit);
  Check(decoder.Decoded() == static_cast<std::int64_t>(out.size()));
  Check((status == BodyDecoder::Status::Fault) == !decoder.Reason().empty());
  return status;
}

std::string Zlib(const std::string& text, int windowBits) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  Check(deflate(&z, Z_FINISH) == Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string Zstd(const std::string& text) {
  std::string out(ZSTD_compressBound(text.size()), '\0');
  const std::size_t size = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 1);
  Check(!ZSTD_isError(size));
  out.resize(size);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string coding = input.ConsumeBool()
                                 ? std::string(kCodings[input.ConsumeIntegralInRange<std::size_t>(
                                       0, sizeof(kCodings) / sizeof(kCodings[0]) - 1)])
                                 : input.ConsumeRandomLengthString(40);
  const std::int64_t limit = input.ConsumeIntegralInRange<std::int64_t>(0, 1 << 20);
  const std::size_t block = input.ConsumeIntegralInRange<std::size_t>(1, 4096);
  const std::string body = input.ConsumeRemainingBytesAsString();

  std::string whole;
  const BodyDecoder::Status wholeStatus = Decode(coding, body, body.size() + 1, limit, whole);
  std::string blocks;
  const BodyDecoder::Status blockStatus = Decode(coding, body, block, limit, blocks);
  if (coding.find("deflate") == std::string::npos) {
    // Cut by the limit or a fault, the bytes handed out before (and so
    // which of the two comes first) depend on where the blocks end, but
    // they are the same bytes.
    Check((blockStatus == BodyDecoder::Status::Ok) == (wholeStatus == BodyDecoder::Status::Ok));
    if (wholeStatus == BodyDecoder::Status::Ok) {
      Check(blocks == whole);
    } else {
      const std::size_t common = std::min(blocks.size(), whole.size());
      Check(blocks.compare(0, common, whole, 0, common) == 0);
    }
  }

  // Encoded here, the body decodes back to itself within a limit that fits.
  struct RoundTrip {
    const char* coding;
    std::string encoded;
  };
  const RoundTrip trips[] = {
      {"gzip", Zlib(body, 31)}, {"deflate", Zlib(body, 15)}, {"zstd", Zstd(body)}};
  for (const RoundTrip& trip : trips) {
    std::string back;
    Check(Decode(trip.coding, trip.encoded, block, static_cast<std::int64_t>(body.size()), back) ==
          BodyDecoder::Status::Ok);
    Check(back == body);
  }
  return 0;
}
