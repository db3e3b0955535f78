#include "platform/process.h"

namespace twk {

void openBrowser(const std::string& target) { (void)startDetached(openCommand(target)); }

}  // namespace twk
