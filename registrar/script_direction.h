// The direction in which a registration script runs.
#pragma once

namespace messages {

// kRegister creates the script's keys and writes its values (and first
// deletes the keys marked ForceRemove or Delete); kRemove deletes what the
// script names, except what it marks NoRemove.
enum class ScriptDirection { kRegister, kRemove };

}  // namespace messages
