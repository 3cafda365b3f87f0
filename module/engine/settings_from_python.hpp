// RunSettings from Python values, for Run() and for the tasks of a sweep:
// one conversion per setting type, keys checked against the settings list.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "engine/run_settings.hpp"

namespace quenlat {

// `where` starts the messages ("task 3", "Run()"). Unknown keys raise
// ValueError, as do values out of range; missing required ones too.
RunSettings settings_from_dict(const pybind11::dict &values, const std::string &where);

// The Python value of a setting ('auto' or an int for clusters_per_step).
pybind11::object setting_to_python(const RunSettings &s, const std::string &name);

}  // namespace quenlat
