/*
 * Swaps the core's global hooks for a scope. Each setter installs a value through the core's set
 * function, which returns the value it displaced, and keeps that displaced value in an optional
 * member. The destructor restores every optional that was filled and none that were not, so an
 * override nested inside another puts back the outer one's service.
 */
#include "support/service_override.h"

#include <utility>

#include "platform/os/clock.h"
#include "platform/os/interrupt.h"

namespace devtest {

namespace {

// Installs `given` with `set`; the first service replaced is the one kept.
template <typename T, typename Set>
void install(std::optional<T>& replaced, T given, Set set) {
  T previous = set(std::move(given));
  // Only the first displaced value is kept. A later call for the same service would displace this
  // object's own earlier value, and storing that would leave it installed after destruction.
  if (!replaced) replaced = std::move(previous);
}

// Puts back what was replaced, if anything was.
template <typename T, typename Set>
void putBack(std::optional<T>& replaced, Set set) {
  if (replaced) set(std::move(*replaced));
}

}  // namespace

ServiceOverride::~ServiceOverride() {
  // Restoration runs in the reverse order of the members' declaration, so logging, declared first,
  // is put back last.
  putBack(sleepObserver_, brannic::setSleepObserver);
  putBack(ocrEngines_, brannic::setOcrEngineFactory);
  putBack(stopRequested_, brannic::setInterruptCheck);
  putBack(characterNames_, brannic::pysource::setCharacterNameLookup);
  putBack(checkWrittenScript_, brannic::setGeneratedSourceCheck);
  putBack(compileScript_, brannic::setScriptCompiler);
  putBack(console_, brannic::setConsoleSink);
  putBack(logging_, brannic::setLogFacility);
}

ServiceOverride& ServiceOverride::logging(std::shared_ptr<brannic::LogFacility> facility) {
  install(logging_, std::move(facility), brannic::setLogFacility);
  // Each setter returns *this so that several services can be chained in one statement.
  return *this;
}

ServiceOverride& ServiceOverride::console(brannic::ConsoleSink sink) {
  install(console_, std::move(sink), brannic::setConsoleSink);
  return *this;
}

ServiceOverride& ServiceOverride::compileScript(brannic::ScriptCompiler compiler) {
  install(compileScript_, std::move(compiler), brannic::setScriptCompiler);
  return *this;
}

ServiceOverride& ServiceOverride::checkWrittenScript(brannic::GeneratedSourceCheck check) {
  install(checkWrittenScript_, std::move(check), brannic::setGeneratedSourceCheck);
  return *this;
}

ServiceOverride& ServiceOverride::characterNames(brannic::pysource::CharacterNameLookup lookup) {
  install(characterNames_, std::move(lookup), brannic::pysource::setCharacterNameLookup);
  return *this;
}

ServiceOverride& ServiceOverride::stopRequested(std::function<bool()> check) {
  install(stopRequested_, std::move(check), brannic::setInterruptCheck);
  return *this;
}

ServiceOverride& ServiceOverride::ocrEngines(brannic::OcrEngineFactory factory) {
  install(ocrEngines_, std::move(factory), brannic::setOcrEngineFactory);
  return *this;
}

ServiceOverride& ServiceOverride::sleepObserver(std::function<void(double seconds)> observer) {
  install(sleepObserver_, std::move(observer), brannic::setSleepObserver);
  return *this;
}

}  // namespace devtest
