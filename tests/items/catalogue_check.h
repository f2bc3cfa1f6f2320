// The item catalogue checked as data: what every chain of the attach order must hold, and a
// run of describe, get and set over every built item. Each problem is one line that begins
// with the item's id, so a failure names the item.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "monitor/sensors.h"
#include "registration.h"

namespace testing_support {

// Checks of the tables themselves, before anything is built: ids unique over all `chains`,
// each id's group byte equal to its chain's, public items named (group headers and the
// items listed as unnamed aside), internal items with a descriptor of only their id, option
// counts equal to their tables.
std::vector<std::string> CatalogueTableProblems(std::span<const items::ItemChain> chains);

// Checks of the built objects, after the chains ran: every slot holds an object that
// describes itself under its own id, an option item's count stays within its table, every
// firmware-variable field is 1, 2 or 4 bytes wide.
std::vector<std::string> CatalogueObjectProblems(std::span<const items::ItemChain> chains);

// Describe, get (with and without a parameter buffer) and set (each operation, with and
// without a buffer, with the value the get answered) on every built item, through the entry
// wrappers: no call leaves result -1, none touches the reserved status words.
std::vector<std::string> CatalogueCallProblems(std::span<const items::ItemChain> chains);

// The sensor table against the sensor family: exactly one row per sensor item, every row an
// item of the family, the row's name the item's.
std::vector<std::string> SensorTableProblems(std::span<const items::SensorRow> rows,
                                             items::ItemTable sensorItems);

}  // namespace testing_support
