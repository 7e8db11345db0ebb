/*
 * Checks error chains: caused_by puts a cause below a message, chain() joins the messages
 * outermost first with ": ", and root() gives the innermost; TRY hands an error back unchanged,
 * while TRY_CTX puts its own message above it.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

namespace taleno {
namespace {

Result<int> parse_positive(int v) {
  if (v <= 0) return std::unexpected(Error("no es positivo"));
  return v;
}

Result<int> doubled(int v) {
  int x = TRY_CTX(parse_positive(v), "No se pudo doblar");
  return x * 2;
}

Result<void> check(int v) {
  TRY(doubled(v));
  return {};
}

TEST(Error, ChainJoinsMessageAndCausesInOrder) {
  Error e = Error("No se pudo abrir el parche").caused_by(Error("No se pudo leer").caused_by(os_error(ENOENT)));
  EXPECT_EQ(e.chain(), "No se pudo abrir el parche: No se pudo leer: No such file or directory (os error 2)");
  EXPECT_EQ(e.root().message(), "No such file or directory (os error 2)");
}

TEST(Error, TryPropagatesAndTryCtxWraps) {
  EXPECT_EQ(doubled(4).value(), 8);
  auto r = check(-1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "No se pudo doblar: no es positivo");
}

TEST(Error, CausedByOnAChainAppendsAtTheEnd) {
  Error e = Error("a").caused_by(Error("b"));
  // caused_by leaves e as it was and returns a new chain with "c" below its last cause.
  Error f = e.caused_by(Error("c"));
  EXPECT_EQ(e.chain(), "a: b");
  EXPECT_EQ(f.chain(), "a: b: c");
}

}  // namespace
}  // namespace taleno
