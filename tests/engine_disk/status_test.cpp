#include <gtest/gtest.h>

#include "core/log.hpp"
#include "patcher/status.hpp"
#include "support/recording_app.hpp"

namespace taleno {
namespace {

using namespace status;

TEST(StatusJson, EveryKindInItsKeyOrder) {
  struct Case {
    PatcherStatus status;
    const char* json;
  };
  const Case cases[] = {
      {Checking{}, R"({"kind":"checking"})"},
      {UpToDate{}, R"({"kind":"upToDate"})"},
      {Downloading{1, 3, 0, 0, 0}, R"({"kind":"downloading","done":1,"total":3,"received":0,"expected":0,"bytesPerSec":0})"},
      {Downloading{0, 1, 5000000000, 18446744073709551615ull, 1048576},
       R"({"kind":"downloading","done":0,"total":1,"received":5000000000,"expected":18446744073709551615,"bytesPerSec":1048576})"},
      {Installing{0, 1}, R"({"kind":"installing","done":0,"total":1})"},
      {Converting{"data.grf", 2, 3}, R"({"kind":"converting","file":"data.grf","done":2,"total":3})"},
      {PatchApplied{"0042.thor"}, R"({"kind":"patchApplied","file":"0042.thor"})"},
      {Preparing{PreparingStep::Descomprimiendo, 0, 0, 0},
       R"({"kind":"preparing","step":"descomprimiendo","received":0,"expected":0,"bytesPerSec":0})"},
      {Preparing{PreparingStep::Wine, 10, 20, 30},
       R"({"kind":"preparing","step":"wine","received":10,"expected":20,"bytesPerSec":30})"},
      {Failed{"dijo \"no\"\\ C:\\x\nlinea\ttab\x01\r\b\f \xc3\xb1"},
       R"({"kind":"failed","message":"dijo \"no\"\\ C:\\x\nlinea\ttab\u0001\r\b\f )" "\xc3\xb1" R"("})"},
  };
  for (const auto& c : cases) EXPECT_EQ(status_json(c.status), c.json);
}

TEST(StatusJson, StepNamesInOrder) {
  const char* names[] = {"rosetta", "wine", "herramientas", "prefijo", "cliente", "descomprimiendo"};
  // The cast relies on the enum values 0 to 5 being the steps in this order.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(preparing_step_name(static_cast<PreparingStep>(i)), names[i]);
}

TEST(EmitStatus, SendsThePatcherStatusEvent) {
  testing::RecordingApp app;
  emit_status(app, Installing{0, 1});
  emit_status(app, Failed{"a: b"});
  EXPECT_EQ(app.events(), (std::vector<testing::RecordedEvent>{
                              {"patcher://status", R"({"kind":"installing","done":0,"total":1})"},
                              {"patcher://status", R"({"kind":"failed","message":"a: b"})"}}));
}

TEST(EmitStatus, AFailedDeliveryIsOneWarningAndNothingElse) {
  testing::RecordingApp app;
  // Every emit on this app now fails with the given reason, which the warning quotes after its own
  // text.
  app.fail_emit("no hay ventana");
  log::Capture cap;
  emit_status(app, UpToDate{});
  auto records = cap.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, spdlog::level::warn);
  EXPECT_EQ(records[0].target, "taleno_launcher::patcher");
  EXPECT_EQ(records[0].message, "No se pudo enviar el estado a la interfaz: no hay ventana");
  EXPECT_TRUE(app.events().empty());
}

}  // namespace
}  // namespace taleno
