#include "core/error.hpp"

#include <cstring>

namespace taleno {

Error Error::caused_by(Error cause) && {
  // A chain is built from the inside out, so the new cause goes at the end of
  // whatever chain this error already has.
  if (!cause_) {
    cause_ = std::make_shared<const Error>(std::move(cause));
    return std::move(*this);
  }
  Error inner = Error(*cause_).caused_by(std::move(cause));
  cause_ = std::make_shared<const Error>(std::move(inner));
  return std::move(*this);
}

Error Error::caused_by(Error cause) const& { return Error(*this).caused_by(std::move(cause)); }

const Error& Error::root() const {
  const Error* e = this;
  while (e->cause_) e = e->cause_.get();
  return *e;
}

std::string Error::chain() const {
  std::string out = message_;
  for (const Error* e = cause_.get(); e; e = e->cause_.get()) {
    if (!out.empty()) out += ": ";
    out += e->message_;
  }
  return out;
}

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r returns the text (possibly a static string, not buf).
  const char* text = strerror_r(err, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return os_error_text(ec.value());
  return ec.message();
}

}  // namespace taleno
