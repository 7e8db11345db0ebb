// Lets TRY and TRY_CTX take archive-package results: a vask::GrfError becomes
// an application Error whose links are the archive error's own prefix and
// its underlying causes (an I/O error, the encoder's error), so that the
// chain reads as the archive error's text, each cause once:
// "io error: No space left on device (os error 28)".
#pragma once

#include <string>
#include <vector>

#include <vask/error.hpp>

#include "core/error.hpp"

namespace vask {

inline taleno::Error to_error(const ErrorSource& e) {
  std::vector<const ErrorSource*> links;
  for (const ErrorSource* s = &e; s; s = s->source()) links.push_back(s);
  // Built from the innermost cause outwards. An archive error's text already
  // ends with its cause's ("io error: " and the I/O error's text): that tail
  // is the next link, so it is cut here and the chain shows each text once.
  std::string inner = links.back()->display();
  taleno::Error out(inner);
  for (size_t i = links.size() - 1; i-- > 0;) {
    std::string text = links[i]->display();
    const std::string tail = ": " + inner;
    std::string own = text.ends_with(tail) ? text.substr(0, text.size() - tail.size()) : text;
    out = taleno::Error(std::move(own)).caused_by(std::move(out));
    inner = std::move(text);
  }
  return out;
}

inline taleno::Error to_error(const GrfError& e) { return to_error(static_cast<const ErrorSource&>(e)); }

}  // namespace vask

