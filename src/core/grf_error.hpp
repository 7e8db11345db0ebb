// Lets TRY and TRY_CTX take archive-package results: a vask::GrfError becomes
// an application Error showing the archive error's own text, with its
// underlying causes (an I/O error, the encoder's error) as further links.
#pragma once

#include <vector>

#include <vask/error.hpp>

#include "core/error.hpp"

namespace vask {

inline taleno::Error to_error(const ErrorSource& e) {
  std::vector<const ErrorSource*> links;
  for (const ErrorSource* s = &e; s; s = s->source()) links.push_back(s);
  // Built from the innermost cause outwards.
  taleno::Error out(links.back()->display());
  for (size_t i = links.size() - 1; i-- > 0;) out = taleno::Error(links[i]->display()).caused_by(std::move(out));
  return out;
}

inline taleno::Error to_error(const GrfError& e) { return to_error(static_cast<const ErrorSource&>(e)); }

}  // namespace vask

