/*
 * Hands each service of a HostServices to its own setter by moving it, which leaves the members of
 * the passed struct moved-from.
 */
#include "entry/host_services.h"

#include <utility>

#include "platform/os/interrupt.h"

namespace brannic {

void installHostServices(HostServices services) {
  setLogFacility(std::move(services.logging));
  setConsoleSink(std::move(services.console));
  setScriptCompiler(std::move(services.compileScript));
  setGeneratedSourceCheck(std::move(services.checkWrittenScript));
  pysource::setCharacterNameLookup(std::move(services.characterNames));
  setInterruptCheck(std::move(services.stopRequested));
}

}  // namespace brannic
