// The module's function table, assembled from the tables of the class files.
#pragma once

#include <Python.h>

#include <initializer_list>
#include <vector>

namespace kit {

std::vector<PyMethodDef> &module_functions();

// A class file's table: `static kit::Table functions{ kit::def<...>(), ... };`
struct Table {
  Table(std::initializer_list<PyMethodDef> defs) {
    auto &all = module_functions();
    all.insert(all.end(), defs.begin(), defs.end());
  }
};

}  // namespace kit
