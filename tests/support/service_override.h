// The one way a test or a benchmark installs what the core asks of its
// host (and the core's other replaceable hooks: the OCR engine, the watch
// on waits).
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "parsing/python_source.h"
#include "parsing/script_check.h"
#include "platform/os/console.h"
#include "platform/os/logging.h"
#include "platform/services/ocr/ocr.h"

namespace devtest {

// Installs each service it is given, at once, for its own lifetime; when
// it ends, every service it replaced is put back as it was (the capture
// facility of a test program, a sink an outer override installed). An
// empty function installs the behaviour without a host. Giving one service
// twice keeps the first replaced one to put back.
class ServiceOverride {
 public:
  ServiceOverride() = default;
  ~ServiceOverride();
  ServiceOverride(const ServiceOverride&) = delete;
  ServiceOverride& operator=(const ServiceOverride&) = delete;

  ServiceOverride& logging(std::shared_ptr<brannic::LogFacility> facility);
  ServiceOverride& console(brannic::ConsoleSink sink);
  ServiceOverride& compileScript(brannic::ScriptCompiler compiler);
  ServiceOverride& checkWrittenScript(brannic::GeneratedSourceCheck check);
  ServiceOverride& characterNames(brannic::pysource::CharacterNameLookup lookup);
  ServiceOverride& stopRequested(std::function<bool()> check);
  ServiceOverride& ocrEngines(brannic::OcrEngineFactory factory);
  ServiceOverride& sleepObserver(std::function<void(double seconds)> observer);

 private:
  std::optional<std::shared_ptr<brannic::LogFacility>> logging_;
  std::optional<brannic::ConsoleSink> console_;
  std::optional<brannic::ScriptCompiler> compileScript_;
  std::optional<brannic::GeneratedSourceCheck> checkWrittenScript_;
  std::optional<brannic::pysource::CharacterNameLookup> characterNames_;
  std::optional<std::function<bool()>> stopRequested_;
  std::optional<brannic::OcrEngineFactory> ocrEngines_;
  std::optional<std::function<void(double)>> sleepObserver_;
};

}  // namespace devtest
