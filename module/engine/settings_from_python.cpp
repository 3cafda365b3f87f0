/*
 * Turns a Python dict of settings into RunSettings, and one RunSettings field back into a Python
 * object. Both directions walk the settings list with for_each_setting, which hands over each
 * setting's description and a pointer to its member; the member's type then picks the branch of
 * converted or to_python at compile time. Keys are checked before values are converted, so a
 * misspelt key is reported ahead of a bad value.
 */
#include "module/engine/settings_from_python.hpp"

#include <pybind11/stl.h>

#include <type_traits>

namespace py = pybind11;

namespace quenlat {

namespace {

template <class T>
T converted(const py::handle &v, const char *name) {
    if constexpr (std::is_same_v<T, ClusterCount>) {
        if (py::isinstance<py::str>(v) && v.cast<std::string>() == "auto") return ClusterCount{};
        // A Python bool is also an int, so without the second test True would pass as 1 cluster.
        // An integer below 1 falls through to the error.
        if (py::isinstance<py::int_>(v) && !py::isinstance<py::bool_>(v)) {
            const long long n = v.cast<long long>();
            if (n >= 1) return ClusterCount{n};
        }
        throw py::value_error(std::string(name) + " must be 'auto' or an integer >= 1; got " +
                              py::repr(v).cast<std::string>());
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        const long long seed = v.cast<long long>();
        // The range is checked before the cast, which would wrap: 4294967295 is the largest seed
        // accepted, and 4294967296 would turn into 0.
        if (seed < 0 || seed >= (1LL << 32)) {
            throw py::value_error(std::string(name) + " must be in [0, 2**32); got " + std::to_string(seed));
        }
        return static_cast<std::uint32_t>(seed);
    } else if constexpr (std::is_same_v<T, std::vector<double>>) {
        // One number, or a sequence of them (one per bond direction).
        const auto number = [&](const py::handle &x) {
            if (py::isinstance<py::bool_>(x) || !(py::isinstance<py::float_>(x) || py::isinstance<py::int_>(x))) {
                throw py::type_error(std::string(name) + " must be a number or a sequence of numbers; got " +
                                     py::repr(v).cast<std::string>());
            }
            return x.cast<double>();
        };
        // Strings and bytes are sequences too; sending them to number() gets them refused whole
        // instead of walked item by item.
        if (py::isinstance<py::str>(v) || py::isinstance<py::bytes>(v) || !py::isinstance<py::sequence>(v)) {
            return std::vector<double>{number(v)};
        }
        std::vector<double> out;
        for (const py::handle x : v) out.push_back(number(x));
        if (out.empty()) throw py::value_error(std::string(name) + " must hold at least one coupling; got an empty sequence");
        return out;
    } else if constexpr (std::is_same_v<T, bool>) {
        // Truthiness is not enough here: a non-empty string such as "False" would count as true.
        if (!py::isinstance<py::bool_>(v)) {
            throw py::type_error(std::string(name) + " must be True or False; got " + py::repr(v).cast<std::string>());
        }
        return v.cast<bool>();
    } else {
        return v.cast<T>();
    }
}

template <class T>
py::object to_python(const T &v) {
    if constexpr (std::is_same_v<T, ClusterCount>) {
        if (v.automatic()) return py::str("auto");
        return py::int_(v.value);
    } else if constexpr (std::is_same_v<T, std::vector<double>>) {
        // A coupling for every bond as a number, one per direction as a tuple.
        if (v.size() == 1) return py::float_(v.front());
        py::tuple t(v.size());
        for (std::size_t d = 0; d < v.size(); ++d) t[d] = py::float_(v[d]);
        return t;
    } else {
        return py::cast(v);
    }
}

}  // namespace

RunSettings settings_from_dict(const py::dict &values, const std::string &where) {
    // The second loop looks up known names only, so without this pass an unknown key would be
    // ignored silently.
    for (const auto &item : values) {
        const std::string key = py::str(item.first);
        bool known = false;
        for_each_setting([&](const SettingInfo &setting, auto) { known |= key == setting.name; });
        if (!known) throw py::value_error(where + " has an unknown setting '" + key + "'");
    }
    RunSettings s;
    for_each_setting([&](const SettingInfo &setting, auto member) {
        using T = std::remove_reference_t<decltype(s.*member)>;
        // An optional setting that is absent keeps the value RunSettings starts with.
        if (values.contains(setting.name)) {
            s.*member = converted<T>(values[setting.name], setting.name);
        } else if (setting.required) {
            throw py::value_error(where + " has no '" + setting.name + "'");
        }
    });
    return s;
}

py::object setting_to_python(const RunSettings &s, const std::string &name) {
    // A name that matches no setting leaves None as the result.
    py::object out = py::none();
    for_each_setting([&](const SettingInfo &setting, auto member) {
        if (name == setting.name) out = to_python(s.*member);
    });
    return out;
}

}  // namespace quenlat
