#pragma once

// The body of a response sent in a content encoding (the Content-Encoding
// header: gzip, deflate, br, zstd, identity, or several in a row), decoded
// block by block as it arrives. libcurl decodes a body on the thread that
// transfers it; this decoder takes the body as it travelled, so that it can
// be decoded on another thread. The HTTP client does not use it yet (with
// RequestOptions::Compress libcurl still decodes).
//
// The outcome of every body is the one libcurl's own decoding gave: the
// same bytes in the same order, the same cases refused with the same texts
// (more than five codings, an unknown coding of a body with bytes, corrupt
// data, bytes after the end of a gzip, deflate or br stream), and a body cut
// short decoded as far as it goes. The decoded bytes are bounded: past the
// limit nothing more is decoded, so a small body that decodes without end
// costs no more than the limit.
//
// A decoder belongs to one thread at a time; the functions of the class
// are pure and any thread may call them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel {

class BodyDecoder {
 public:
  enum class Status {
    Ok,        // decoded so far without fault
    TooLarge,  // the decoded body would pass the limit
    Fault,     // the body (or its header) cannot be decoded: Reason() says why
  };

  // A response may name this many codings at most (on all its
  // Content-Encoding lines together); one more refuses it.
  static constexpr int kMaxCodings = 5;

  // The Content-Encoding of a response: the values of its Content-Encoding
  // lines (the status line first, then the header lines without their line
  // ends) in order, joined by commas; empty when it has none.
  static std::string ContentEncodingOf(const std::vector<std::string>& headerLines);
  // Whether a body in `contentEncoding` needs decoding: false when it names
  // no coding, or only "identity" and "none".
  static bool Changes(std::string_view contentEncoding);
  // Why a response whose header names `contentEncoding` is refused before
  // its body (more than kMaxCodings); empty when it is not.
  static std::string_view HeaderFault(std::string_view contentEncoding);
  // The most bytes a body can have as it travelled when it decodes to no
  // more than `limit`: none of the codings makes data larger by more than a
  // small fraction (stored blocks, raw frames and their headers), so a body
  // that passes this bound as it arrives would pass the limit decoded.
  static std::int64_t EncodedLimit(std::int64_t limit) {
    return limit + limit / 64 + std::int64_t{64} * 1024;
  }

  // A decoder for a body in `contentEncoding` whose decoded bytes may not
  // pass `limit`.
  BodyDecoder(std::string_view contentEncoding, std::int64_t limit);
  ~BodyDecoder();
  BodyDecoder(const BodyDecoder&) = delete;
  BodyDecoder& operator=(const BodyDecoder&) = delete;

  // Fault when the header names too many codings: the response is refused
  // before its body (and before its header is handed on).
  Status HeaderStatus() const { return status_; }
  // Decodes the next bytes of the body as they travelled and appends what
  // they decode to to `out`. After TooLarge `out` holds the decoded bytes
  // up to the last block that stays within the limit; after TooLarge or
  // Fault nothing more is decoded and the same status is returned.
  Status Write(std::string_view data, std::string& out);
  // Why the body could not be decoded (after Fault), in libcurl's words.
  const std::string& Reason() const { return reason_; }
  // The decoded bytes handed out so far.
  std::int64_t Decoded() const { return decoded_; }

  // Decodes a whole body at once: `out` is replaced with what it decodes to.
  static Status DecodeWhole(std::string_view contentEncoding, std::string_view body,
                            std::int64_t limit, std::string& out, std::string* reason = nullptr);

  // One coding's decoder (see the .cpp).
  class Stage;

 private:
  // Hands `data` to the stage before `count` (stages_[count - 1]; the last
  // stage decodes the body as it travelled, the first one's output is the
  // body), or with `count` 0 appends it to the output within the limit.
  // False when decoding stops (status_ says why).
  bool Feed(std::size_t count, std::string_view data);

  std::vector<std::unique_ptr<Stage>> stages_;
  std::int64_t limit_;
  std::int64_t decoded_ = 0;
  std::string* out_ = nullptr;
  Status status_ = Status::Ok;
  std::string reason_;
};

}  // namespace quarvel
