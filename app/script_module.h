#pragma once
// The launch options' script file (--script=) in place of the bundle's module
// "engine": its chunk runs with the script arguments, and the table it returns
// becomes the module ("require 'engine'" finds it loaded) and the global "engine"
// whose "bindEngine" the engine calls. Everything that keeps the file from
// binding is named: `scriptModuleError`.

#include <string>

#include "platform/device/launch_options.h"

namespace app {

// Runs the file of `options.scriptPath` in the started script state. False, with
// the error naming the file and what is wrong, when it cannot stand in for the
// module.
bool installScriptModule(const platform::LaunchOptions& options, std::string& error);

// The bundle's module `options.moduleName` (--module=) in place of "engine": the
// table require(NAME) answers becomes the module "engine" and the global "engine",
// checked as a script file's is (the state's require has no preload searcher, so
// the module is entered as loaded). False, with the error naming the module, when
// it cannot stand in.
bool installBundleModule(const platform::LaunchOptions& options, std::string& error);

// Without a script file: requires the bundle's module "engine" ahead of the
// engine, which then finds it loaded. False, with the error, when it cannot be
// loaded: the bundle has nothing to run.
bool requireBundleModule(std::string& error);

// After the engine's initialize: what "bindEngine" of the installed module
// raised, as "<file>: bindEngine failed: <message>"; empty when it did not raise
// or no module was installed.
const std::string& scriptModuleError();

}  // namespace app
