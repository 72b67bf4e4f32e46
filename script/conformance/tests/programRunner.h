#pragma once
// Runs a script program the way a host runs its main script: a fresh
// system with a module manager over one in-memory file, the standard
// modules registered, print() captured. The native module "conformance"
// gives scripts what only native code can do: `withDelegate(table,
// delegate)` answers the table with its delegate set. The program's output is its
// result, ended by "result: <text>" when the program returns a value or by
// "error: <text>" when it fails to load or run.
//
// A run's shape (which interpreter loop, whether the bytecode optimiser and
// closure hoisting are on) must never change a program's output: the
// differential tests run every program in every shape and compare.
#include <nuvel/sqModules.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct ProgramShape
{
  bool debugLoop = false; // a native debug hook set, so calls take the debug loop
  bool optimizer = true;  // the bytecode optimiser
  bool hoisting = false;  // closure hoisting
};

std::string shape_name(const ProgramShape &shape);
// Every combination of the three switches, the default shape first.
std::vector<ProgramShape> all_program_shapes();

// A binding's state for one system (a graph of observables, say), made by
// its ModuleSetup: told when the program has run, before the module manager
// goes, and destroyed after the system is closed, as a host does.
struct BindingState
{
  virtual ~BindingState() = default;
  virtual void beforeClose() {}
};
// Registers more native modules (a library's bindings) before the program runs.
using ModuleSetup = std::function<std::unique_ptr<BindingState>(SqModules &)>;

// Script modules a program may require, by name.
using ProgramModules = std::map<std::string, std::string>;

// The program's printed output. Each call opens and closes its own system.
std::string run_program(const std::string &text, const ProgramShape &shape, const ProgramModules &modules = {},
                        const ModuleSetup &setup = {});

// Runs the program in every shape: empty when every output is the default
// shape's, else, for each shape that differs, its name and its output
// after the default one's.
std::string shape_differences(const std::string &text, const ProgramModules &modules = {},
                              const ModuleSetup &setup = {});

// The programs of a folder (*.nut, sorted), with their texts.
struct ProgramFile
{
  std::string name;
  std::string text;
};
std::vector<ProgramFile> program_files(const std::string &dir, const std::string &extension = ".nut");
// The text of the program's <name>.expected beside it in dir ("" when there is none).
std::string expected_output(const std::string &dir, const ProgramFile &program);
std::string read_text_file(const std::string &path);
// The script modules of dir/modules, by file name.
ProgramModules program_modules(const std::string &dir);
