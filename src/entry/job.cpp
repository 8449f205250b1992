#include "entry/job.h"

#include "platform/errors.h"

namespace brannic {

const char* const kEntryDoc = R"doc(Repair the GUI test script of an Android app for its updated version.

brannic(app_name, testcase, root_path, old_apk, new_apk, platform_version, tool)

Replays the test script <root_path>/<testcase>.py on the old app package
(recording screenshots, hierarchy dumps and widget bounds of every step),
then replays it on the new app package, finds every step's widget again and
writes the repaired script, the repair reports and the stores into
<root_path>/<tool>_output/<app_name>.

The seven arguments stand for the options of the command-line launcher;
each option takes a text and defaults to none:

  -a, --appname          app_name          the app's name
  -c, --testcase         testcase          the test script's name, without ".py"
  -r, --rootPath         root_path         the folder that holds the test script
  -o, --oldApk           old_apk           the app package of version n
  -n, --newApk           new_apk           the app package of version n+1
  -v, --platformVersion  platform_version  the device's platform version
  -l, --tool             tool              the tool word ("trallo" runs the repair)
)doc";

void runJob(const std::string&, const std::string&, const std::string&, const std::string&,
            const std::string&, const std::string&, const std::string&) {
  throw RuntimeError("the repair job is not yet available in this build");
}

}  // namespace brannic
