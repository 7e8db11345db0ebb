// The application's error value: a message and a chain of causes.
//
// Every fallible operation of the launcher returns Result<T>. Each layer adds
// a short Spanish context message around the cause it got; what the user sees
// is the whole chain joined by ": " (chain()).
#pragma once

#include <cerrno>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace taleno {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // Wraps `cause` under this error: `Error("No se pudo abrir el parche").caused_by(e)`.
  Error caused_by(Error cause) &&;
  Error caused_by(Error cause) const&;
  // A cause that is only a text (a library's own error display).
  Error caused_by(std::string cause_text) && { return std::move(*this).caused_by(Error(std::move(cause_text))); }

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }
  // The innermost error of the chain.
  const Error& root() const;

  // The message and every cause joined by ": " (the alternate display).
  std::string chain() const;

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;

// The operating system's text for an errno value: "No such file or directory (os error 2)".
std::string os_error_text(int err);
// os_error_text of errno (as it is right now).
inline std::string last_os_error_text() { return os_error_text(errno); }
// The same text for a std::error_code of the system or generic category.
std::string os_error_text(const std::error_code& ec);

// An Error holding only the operating system's text.
inline Error os_error(int err) { return Error(os_error_text(err)); }
inline Error os_error(const std::error_code& ec) { return Error(os_error_text(ec)); }

// Conversion used by TRY: an Error stays what it is; other error types of the
// project provide their own to_error overload (found by argument-dependent lookup).
inline Error to_error(Error e) { return e; }

}  // namespace taleno

// TRY(expr): evaluates a Result-like expression; on error returns it (converted
// with to_error) from the enclosing function, otherwise yields the value.
#define TRY(expr)                                                           \
  __extension__({                                                           \
    auto&& taleno_try_result_ = (expr);                                     \
    if (!taleno_try_result_)                                                \
      return std::unexpected(to_error(std::move(taleno_try_result_).error())); \
    std::move(taleno_try_result_).value();                                  \
  })

// TRY_CTX(expr, message): like TRY, wrapping the error under `message`.
#define TRY_CTX(expr, message)                                              \
  __extension__({                                                           \
    auto&& taleno_try_result_ = (expr);                                     \
    if (!taleno_try_result_)                                                \
      return std::unexpected(::taleno::Error(message).caused_by(            \
          to_error(std::move(taleno_try_result_).error())));                \
    std::move(taleno_try_result_).value();                                  \
  })
