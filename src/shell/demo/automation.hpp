// WebKitWebDriver sessions against the launcher's own window. Built into
// the demo and test executable only, never into the product.
#pragma once

#include <webkit2/webkit2.h>

namespace taleno::shell {

class GtkShell;

void install_automation(WebKitWebContext* context, GtkShell& shell);

}  // namespace taleno::shell
