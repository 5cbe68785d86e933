#include "crawl/BodyDecoder.h"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarvel {

namespace {

// The texts of the failures, as libcurl words them: the crawl's error log
// and its responses keep the reason of a page refused, and a page refused
// for its encoding reads as it did when libcurl decoded it.
constexpr std::string_view kBadEncoding = "Unrecognized or bad HTTP Content or Transfer-Encoding";
constexpr std::string_view kWriteError = "Failed writing received data to disk/application";
constexpr std::string_view kOutOfMemory = "Out of memory";
constexpr std::string_view kUnknownCoding =
    "Unrecognized content encoding type. libcurl understands deflate, gzip, br, zstd content "
    "encodings.";
constexpr std::string_view kTooManyCodings = "Reject response due to more than 5 content encodings";
constexpr std::string_view kZlibPrefix = "Error while processing content unencoding: ";

// Decoded output is handed on in blocks of this size.
constexpr std::size_t kBlock = 16384;
// zlib counts its input in 32 bits: a whole body is handed over in pieces.
constexpr std::size_t kMaxPiece = std::size_t{1} << 20;

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool EqualsFolded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) {
             return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
           };
           return lower(x) == lower(y);
         });
}

// The coding names of a Content-Encoding value in the order written: split
// at commas, blanks around each name dropped, empty names skipped.
std::vector<std::string_view> CodingNames(std::string_view value) {
  std::vector<std::string_view> names;
  std::size_t at = 0;
  while (at < value.size()) {
    while (at < value.size() && (IsBlank(value[at]) || value[at] == ',')) ++at;
    const std::size_t start = at;
    std::size_t length = 0;
    for (; at < value.size() && value[at] != ','; ++at) {
      if (!IsSpace(value[at])) length = at - start + 1;
    }
    if (length > 0) names.push_back(value.substr(start, length));
  }
  return names;
}

bool IsIdentity(std::string_view name) {
  return EqualsFolded(name, "identity") || EqualsFolded(name, "none");
}

}  // namespace

// One coding's decoder: decodes the bytes it is given and hands each block
// of output on; what follows the end of its stream and data it cannot
// decode fail it as libcurl's decoder of the same coding fails.
class BodyDecoder::Stage {
 public:
  enum class Step { Go, Stop, Fault };
  using Emit = std::function<bool(std::string_view)>;
  virtual ~Stage() = default;
  // A stage that could not be made says why; empty when it is ready.
  const std::string& InitFault() const { return reason_; }
  const std::string& Reason() const { return reason_; }
  // Decodes `in` (never empty); Stop when `emit` returned false.
  virtual Step Write(std::string_view in, const Emit& emit) = 0;

 protected:
  Step Fail(std::string_view reason) {
    reason_ = reason;
    return Step::Fault;
  }
  std::string reason_;
};

namespace {

using Step = BodyDecoder::Stage::Step;

class IdentityStage final : public BodyDecoder::Stage {
 public:
  Step Write(std::string_view in, const Emit& emit) override {
    return emit(in) ? Step::Go : Step::Stop;
  }
};

// A coding this build does not know: a body with bytes in it is refused.
class UnknownStage final : public BodyDecoder::Stage {
 public:
  Step Write(std::string_view, const Emit&) override { return Fail(kUnknownCoding); }
};

// gzip (a gzip or zlib stream, told apart by zlib) and deflate (the zlib
// format, or a raw deflate stream as some servers send under that name).
class ZlibStage final : public BodyDecoder::Stage {
 public:
  explicit ZlibStage(bool gzip) : gzip_(gzip) {
    const int rc = gzip ? inflateInit2(&z_, MAX_WBITS + 32) : inflateInit(&z_);
    if (rc != Z_OK) {
      ZlibFault();
      return;
    }
    state_ = gzip ? State::InitGzip : State::Init;
  }
  ~ZlibStage() override { End(); }
  ZlibStage(const ZlibStage&) = delete;
  ZlibStage& operator=(const ZlibStage&) = delete;

  Step Write(std::string_view in, const Emit& emit) override {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    if (state_ == State::ExternalTrailer) return Trailer();
    return Inflate(emit, gzip_ ? State::InitGzip : State::Inflating);
  }

 private:
  enum class State { Uninit, Init, Inflating, ExternalTrailer, InitGzip };

  void End() {
    if (state_ != State::Uninit) inflateEnd(&z_);
    state_ = State::Uninit;
  }
  Step ZlibFault() {
    std::string reason(kZlibPrefix);
    reason += z_.msg ? z_.msg : "Unknown failure within decompression software.";
    End();
    return Fail(reason);
  }
  // The bytes after the end of the stream: a raw deflate stream may have up
  // to four (a checksum of its own); anything more is refused, and so is
  // anything after the end.
  Step Trailer() {
    const uInt length = std::min(z_.avail_in, trailer_);
    trailer_ -= length;
    z_.avail_in -= length;
    z_.next_in += length;
    if (z_.avail_in > 0) {
      End();
      return Fail(kWriteError);
    }
    if (trailer_ == 0) {
      End();
    } else {
      state_ = State::ExternalTrailer;
    }
    return Step::Go;
  }
  Step Inflate(const Emit& emit, State started) {
    const uInt given = z_.avail_in;
    Bytef* const from = z_.next_in;
    if (state_ != State::Init && state_ != State::Inflating && state_ != State::InitGzip) {
      End();
      return Fail(kWriteError);
    }
    Step step = Step::Go;
    for (bool done = false; !done;) {
      done = true;
      z_.next_out = buffer_.data();
      z_.avail_out = static_cast<uInt>(buffer_.size());
      const int status = inflate(&z_, Z_BLOCK);
      const std::size_t produced = buffer_.size() - z_.avail_out;
      if (produced > 0 && (status == Z_OK || status == Z_STREAM_END)) {
        state_ = started;
        if (!emit(std::string_view(reinterpret_cast<const char*>(buffer_.data()), produced))) {
          End();
          return Step::Stop;
        }
      }
      switch (status) {
        case Z_OK:
          // zlib may hold more output: it is asked again.
          done = false;
          break;
        case Z_BUF_ERROR:
          break;
        case Z_STREAM_END:
          step = Trailer();
          break;
        case Z_DATA_ERROR:
          // No zlib header where one was expected: read again as a raw
          // deflate stream, from the start, with room for a trailer.
          if (state_ == State::Init && inflateReset2(&z_, -MAX_WBITS) == Z_OK) {
            z_.next_in = from;
            z_.avail_in = given;
            state_ = State::Inflating;
            trailer_ = 4;
            done = false;
            break;
          }
          return ZlibFault();
        default:
          return ZlibFault();
      }
    }
    // These bytes are not seen again: the stream can no longer be read
    // as raw deflate from its start.
    if (given > 0 && state_ == State::Init) state_ = started;
    return step;
  }

  bool gzip_;
  z_stream z_{};
  State state_ = State::Uninit;
  uInt trailer_ = 0;
  std::array<Bytef, kBlock> buffer_{};
};

class BrotliStage final : public BodyDecoder::Stage {
 public:
  BrotliStage() : state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {
    if (!state_) reason_ = kOutOfMemory;
  }
  ~BrotliStage() override { End(); }
  BrotliStage(const BrotliStage&) = delete;
  BrotliStage& operator=(const BrotliStage&) = delete;

  Step Write(std::string_view in, const Emit& emit) override {
    if (!state_) return Fail(kWriteError);  // the stream ended before
    std::size_t left = in.size();
    const auto* next = reinterpret_cast<const std::uint8_t*>(in.data());
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (left > 0 || result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      std::size_t room = buffer_.size();
      std::uint8_t* out = buffer_.data();
      result = BrotliDecoderDecompressStream(state_, &left, &next, &room, &out, nullptr);
      const std::size_t produced = buffer_.size() - room;
      if (produced > 0 &&
          !emit(std::string_view(reinterpret_cast<const char*>(buffer_.data()), produced))) {
        return Step::Stop;
      }
      switch (result) {
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
          break;
        case BROTLI_DECODER_RESULT_SUCCESS:
          End();
          return left > 0 ? Fail(kWriteError) : Step::Go;
        default:
          return Fail(ErrorText(BrotliDecoderGetErrorCode(state_)));
      }
    }
    return Step::Go;
  }

 private:
  void End() {
    if (state_) BrotliDecoderDestroyInstance(state_);
    state_ = nullptr;
  }
  static std::string_view ErrorText(BrotliDecoderErrorCode code) {
    switch (code) {
      case BROTLI_DECODER_ERROR_FORMAT_EXUBERANT_NIBBLE:
      case BROTLI_DECODER_ERROR_FORMAT_EXUBERANT_META_NIBBLE:
      case BROTLI_DECODER_ERROR_FORMAT_SIMPLE_HUFFMAN_ALPHABET:
      case BROTLI_DECODER_ERROR_FORMAT_SIMPLE_HUFFMAN_SAME:
      case BROTLI_DECODER_ERROR_FORMAT_CL_SPACE:
      case BROTLI_DECODER_ERROR_FORMAT_HUFFMAN_SPACE:
      case BROTLI_DECODER_ERROR_FORMAT_CONTEXT_MAP_REPEAT:
      case BROTLI_DECODER_ERROR_FORMAT_BLOCK_LENGTH_1:
      case BROTLI_DECODER_ERROR_FORMAT_BLOCK_LENGTH_2:
      case BROTLI_DECODER_ERROR_FORMAT_TRANSFORM:
      case BROTLI_DECODER_ERROR_FORMAT_DICTIONARY:
      case BROTLI_DECODER_ERROR_FORMAT_WINDOW_BITS:
      case BROTLI_DECODER_ERROR_FORMAT_PADDING_1:
      case BROTLI_DECODER_ERROR_FORMAT_PADDING_2:
      case BROTLI_DECODER_ERROR_DICTIONARY_NOT_SET:
      case BROTLI_DECODER_ERROR_INVALID_ARGUMENTS:
        return kBadEncoding;
      case BROTLI_DECODER_ERROR_ALLOC_CONTEXT_MODES:
      case BROTLI_DECODER_ERROR_ALLOC_TREE_GROUPS:
      case BROTLI_DECODER_ERROR_ALLOC_CONTEXT_MAP:
      case BROTLI_DECODER_ERROR_ALLOC_RING_BUFFER_1:
      case BROTLI_DECODER_ERROR_ALLOC_RING_BUFFER_2:
      case BROTLI_DECODER_ERROR_ALLOC_BLOCK_TYPE_TREES:
        return kOutOfMemory;
      default:
        return kWriteError;
    }
  }

  BrotliDecoderState* state_;
  std::array<std::uint8_t, kBlock> buffer_{};
};

// zstd: one frame after the other, as many as the body holds.
class ZstdStage final : public BodyDecoder::Stage {
 public:
  ZstdStage() : stream_(ZSTD_createDStream()) {
    if (!stream_) reason_ = kOutOfMemory;
  }
  ~ZstdStage() override {
    if (stream_) ZSTD_freeDStream(stream_);
  }
  ZstdStage(const ZstdStage&) = delete;
  ZstdStage& operator=(const ZstdStage&) = delete;

  Step Write(std::string_view in, const Emit& emit) override {
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    for (;;) {
      ZSTD_outBuffer output{buffer_.data(), buffer_.size(), 0};
      if (ZSTD_isError(ZSTD_decompressStream(stream_, &output, &input))) return Fail(kBadEncoding);
      if (output.pos > 0 &&
          !emit(std::string_view(static_cast<const char*>(output.dst), output.pos))) {
        return Step::Stop;
      }
      if (input.pos == input.size && output.pos < output.size) return Step::Go;
    }
  }

 private:
  ZSTD_DStream* stream_;
  std::array<char, kBlock> buffer_{};
};

std::unique_ptr<BodyDecoder::Stage> MakeStage(std::string_view name) {
  if (IsIdentity(name)) return std::make_unique<IdentityStage>();
  if (EqualsFolded(name, "gzip") || EqualsFolded(name, "x-gzip")) {
    return std::make_unique<ZlibStage>(true);
  }
  if (EqualsFolded(name, "deflate")) return std::make_unique<ZlibStage>(false);
  if (EqualsFolded(name, "br")) return std::make_unique<BrotliStage>();
  if (EqualsFolded(name, "zstd")) return std::make_unique<ZstdStage>();
  return std::make_unique<UnknownStage>();
}

}  // namespace

std::string BodyDecoder::ContentEncodingOf(const std::vector<std::string>& headerLines) {
  static constexpr std::string_view kName = "content-encoding:";
  std::string value;
  for (std::size_t n = 1; n < headerLines.size(); ++n) {
    const std::string_view line = headerLines[n];
    if (line.size() < kName.size() || !EqualsFolded(line.substr(0, kName.size()), kName)) {
      continue;
    }
    if (!value.empty()) value += ',';
    value += line.substr(kName.size());
  }
  return value;
}

bool BodyDecoder::Changes(std::string_view contentEncoding) {
  const std::vector<std::string_view> names = CodingNames(contentEncoding);
  if (names.size() > static_cast<std::size_t>(kMaxCodings)) return true;
  return std::any_of(names.begin(), names.end(),
                     [](std::string_view name) { return !IsIdentity(name); });
}

std::string_view BodyDecoder::HeaderFault(std::string_view contentEncoding) {
  return CodingNames(contentEncoding).size() > static_cast<std::size_t>(kMaxCodings)
             ? kTooManyCodings
             : std::string_view();
}

BodyDecoder::BodyDecoder(std::string_view contentEncoding, std::int64_t limit) : limit_(limit) {
  const std::vector<std::string_view> names = CodingNames(contentEncoding);
  if (names.size() > static_cast<std::size_t>(kMaxCodings)) {
    status_ = Status::Fault;
    reason_ = kTooManyCodings;
    return;
  }
  for (const std::string_view name : names) {
    // A coding that changes nothing is no stage.
    if (IsIdentity(name)) continue;
    stages_.push_back(MakeStage(name));
    if (!stages_.back()->InitFault().empty()) {
      status_ = Status::Fault;
      reason_ = stages_.back()->InitFault();
      return;
    }
  }
}

BodyDecoder::~BodyDecoder() = default;

bool BodyDecoder::Feed(std::size_t count, std::string_view data) {
  if (count == 0) {
    if (static_cast<std::int64_t>(data.size()) > limit_ - decoded_) {
      status_ = Status::TooLarge;
      return false;
    }
    out_->append(data);
    decoded_ += static_cast<std::int64_t>(data.size());
    return true;
  }
  Stage& stage = *stages_[count - 1];
  const Step step =
      stage.Write(data, [this, count](std::string_view piece) { return Feed(count - 1, piece); });
  if (step == Step::Fault) {
    status_ = Status::Fault;
    reason_ = stage.Reason();
  }
  return step == Step::Go;
}

BodyDecoder::Status BodyDecoder::Write(std::string_view data, std::string& out) {
  if (status_ != Status::Ok) return status_;
  out_ = &out;
  while (!data.empty() && status_ == Status::Ok) {
    const std::string_view piece = data.substr(0, kMaxPiece);
    data.remove_prefix(piece.size());
    Feed(stages_.size(), piece);
  }
  out_ = nullptr;
  return status_;
}

BodyDecoder::Status BodyDecoder::DecodeWhole(std::string_view contentEncoding,
                                             std::string_view body, std::int64_t limit,
                                             std::string& out, std::string* reason) {
  out.clear();
  BodyDecoder decoder(contentEncoding, limit);
  const Status status =
      decoder.HeaderStatus() == Status::Ok ? decoder.Write(body, out) : decoder.HeaderStatus();
  if (reason) *reason = decoder.Reason();
  return status;
}

}  // namespace quarvel
