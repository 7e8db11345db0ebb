/*
 * Checks that the system web engine is usable through an injected version probe and, when it is
 * not, logs the error and shows a fixed Spanish notice asking the user to install the engine's
 * packages.
 */
#include "webview2/web_engine_check.hpp"

#include "core/log.hpp"

namespace taleno::webview2 {

namespace {
constexpr const char* kTarget = "taleno_launcher::webview2";
}

WebEngineNotice web_engine_notice() {
  WebEngineNotice notice;
  notice.title = "Falta un componente de Windows";
  notice.text =
      "El launcher de TalenoRO necesita el motor web del sistema (WebKitGTK) y no lo encuentra "
      "completo en este equipo.\n\n"
      "Instala los paquetes libwebkit2gtk-4.1-0 y libgl1-mesa-dri con el gestor de paquetes de tu "
      "sistema (por ejemplo: sudo apt-get install libwebkit2gtk-4.1-0 libgl1-mesa-dri) y vuelve a "
      "abrir el launcher.";
  return notice;
}

// Calls version once; show_notice runs only when that call fails, and the return value says
// whether the probe succeeded.
bool check_web_engine(const std::function<Result<std::string>()>& version,
                      const std::function<void(const WebEngineNotice&)>& show_notice) {
  Result<std::string> v = version();
  if (v) {
    LOG_INFO(kTarget, "WebView2 {}", *v);
    return true;
  }
  LOG_ERROR(kTarget, "WebView2 no disponible: {}", v.error().chain());
  show_notice(web_engine_notice());
  return false;
}

}  // namespace taleno::webview2
