// The archive package's single error type.
//
// Every fallible operation of vask returns `vask::Result<T>`. The package
// never logs: callers wrap a GrfError under their own context message and show
// the chain (display of each link, see `source()`).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vask {

// Something that can stand in an error chain: a display text, a debug text
// and, optionally, the error that caused it.
class ErrorSource {
 public:
  virtual ~ErrorSource() = default;
  virtual std::string display() const = 0;
  virtual std::string debug() const = 0;
  // The underlying cause, or nullptr. Points into this object.
  virtual const ErrorSource* source() const { return nullptr; }
};

// An operating-system I/O error, or an I/O-level failure of our own (a short
// read, a stream that does not inflate). Display: "No such file or directory
// (os error 2)" for an OS error, the text alone otherwise.
class IoFailure final : public ErrorSource {
 public:
  static IoFailure from_errno(int err);
  // A read that ended before the requested number of bytes.
  static IoFailure unexpected_eof() { return IoFailure(0, "failed to fill whole buffer"); }
  // A write that could not place every byte.
  static IoFailure write_zero() { return IoFailure(0, "failed to write whole buffer"); }
  static IoFailure other(std::string text) { return IoFailure(0, std::move(text)); }

  // The errno value, 0 when this is not an OS error.
  int os_code() const { return os_code_; }
  const std::string& text() const { return text_; }

  std::string display() const override;
  std::string debug() const override;

 private:
  IoFailure(int code, std::string text) : os_code_(code), text_(std::move(text)) {}
  int os_code_;
  std::string text_;
};

// The error of the little-endian integer encoder that writes header fields and
// table information. For a failed write it wraps the I/O error (its source).
class EncoderFailure final : public ErrorSource {
 public:
  explicit EncoderFailure(IoFailure io) : io_(std::move(io)) {}
  const std::optional<IoFailure>& io() const { return io_; }

  std::string display() const override;
  std::string debug() const override;
  const ErrorSource* source() const override { return io_ ? &*io_ : nullptr; }

 private:
  std::optional<IoFailure> io_;
};

// A 64-bit count or length did not fit the 32-bit field meant for it.
class IntRangeFailure final : public ErrorSource {
 public:
  std::string display() const override { return "number too large to fit in target type"; }
  std::string debug() const override { return "TryFromIntError(())"; }
};

// The eight variants, in the order of their tags (0 to 7).
struct IoError { IoFailure error; };
struct EncodeError { EncoderFailure error; };
struct IntConversionError { IntRangeFailure error; };
struct ParsingError { std::string message; };
struct EntryNotFound {};
struct InvalidContent { std::string message; };
struct SerializationError { std::string message; };
struct DynAllocError {};

class GrfError final : public ErrorSource {
 public:
  using Variant = std::variant<IoError, EncodeError, IntConversionError, ParsingError, EntryNotFound,
                               InvalidContent, SerializationError, DynAllocError>;

  GrfError(Variant v) : v_(std::move(v)) {}  // NOLINT: implicit, as the variant types are
  // Conversions that wrap a lower error unchanged.
  GrfError(IoFailure e) : v_(IoError{std::move(e)}) {}                // NOLINT
  GrfError(EncoderFailure e) : v_(EncodeError{std::move(e)}) {}       // NOLINT
  GrfError(IntRangeFailure e) : v_(IntConversionError{std::move(e)}) {}  // NOLINT

  // Tag of the variant, 0 (IoError) to 7 (DynAllocError).
  std::size_t tag() const { return v_.index(); }
  template <class T>
  bool is() const { return std::holds_alternative<T>(v_); }
  template <class T>
  const T* get_if() const { return std::get_if<T>(&v_); }
  const Variant& variant() const { return v_; }

  // The carried message of ParsingError, InvalidContent and SerializationError; empty otherwise.
  std::string_view message() const;

  // "io error: ...", "failed to parse archive: ...", "failed to find file entry" ...
  std::string display() const override;
  // "ParsingError(\"Failed to parse file table\")", "EntryNotFound" ...
  std::string debug() const override;
  const ErrorSource* source() const override;

 private:
  Variant v_;
};

// The display text, for callers that wrap a GrfError in their own error type.
inline std::string to_string(const GrfError& e) { return e.display(); }

GrfError parsing_error(std::string_view message);
GrfError serialization_error(std::string_view message);

template <class T>
using Result = std::expected<T, GrfError>;

}  // namespace vask
