// The keys are the system registry's: a user who may not write the machine's key is the
// normal case there, so a failure is no news for a message box; the diagnostic line is
// all that tells of it.
#include "launch_settings.h"

namespace pagelaunch {

void LaunchSettings::ShowStoreProblem(const std::string& /*why*/, bool /*forWriting*/) {}

}  // namespace pagelaunch
