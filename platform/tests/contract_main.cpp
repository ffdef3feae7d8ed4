// Runs the platform contract tests on the backend the program is built for.
#include <gtest/gtest.h>

#include "platform/tests/contract_env.h"

namespace contract {

const std::vector<std::uint8_t> kResource7 = {'p', 'l', 'a', 't', 'f', 'o', 'r', 'm', ' ',
                                              'c', 'o', 'n', 't', 'r', 'a', 'c', 't'};
const std::vector<std::uint8_t> kNamedResource = {'n', 'a', 'm', 'e', 'd'};
const char16_t kTypeLibraryHelpString[] = u"VTRA Agent Messages 1.0 Type Library";

namespace {

class Backend : public ::testing::Environment {
 public:
  void SetUp() override { PrepareBackend(); }
  void TearDown() override { ReleaseBackend(); }
};

}  // namespace
}  // namespace contract

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new contract::Backend);
  return RUN_ALL_TESTS();
}
