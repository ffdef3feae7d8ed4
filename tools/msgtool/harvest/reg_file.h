// The harvested registration as a .reg file in the form the platform's
// registry export writes: UTF-16LE with a byte order mark, the header
// "Windows Registry Editor Version 5.00", one block per key, strings quoted,
// numbers as dword:, everything else as hex: or hex(<type>): bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/msgtool/harvest/harvest.h"

namespace msgtool::harvest {

enum class RegForm {
  Register,  // every key and value registration writes
  // [-key] for the keys removal deletes, "name"=- for the values it deletes
  // from keys it keeps. A .reg file cannot delete a key only when it is left
  // empty, so the type library's shared keys are either kept or deleted:
  Remove,       // this build's own entry alone: the other build's
                // registration stays (Harvest::removalBesideOtherBuild)
  RemoveAlone,  // the whole library's key, as where this build is the only
                // one registered (Harvest::removal)
};

std::vector<std::uint8_t> WriteRegFile(const Harvest& harvest, RegForm form);

}  // namespace msgtool::harvest
