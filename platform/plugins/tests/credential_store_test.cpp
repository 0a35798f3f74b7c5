/*
 * Checks the credential store contract that sign-in persistence relies on: an entry reads back as
 * written, an overwrite replaces it, a removal empties it, and entries under different names stay
 * apart. The same tests run once for the in-memory store and once for the system store. On
 * Windows, a separate test shows that the system store keeps an entry across separate store
 * objects. Each test removes the names it writes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/plugins/firebase_auth/native/credential_store.h"

namespace tessivar::plugins {
namespace {

struct StoreKind {
  const char* name;
  std::function<std::unique_ptr<CredentialStore>()> make;
};

// The same behaviour from the in-memory store and from the system's store
// (the Credential Manager under Wine).
class CredentialStoreTest : public testing::TestWithParam<StoreKind> {};

// Every name these tests use starts with this prefix, so they never touch the credential the auth
// plugin stores.
const std::string kName = "credential-store-test/[DEFAULT]";

TEST_P(CredentialStoreTest, KeepsWhatWasWrittenUntilItIsRemoved) {
  auto store = GetParam().make();
  store->remove(kName);
  EXPECT_EQ(store->read(kName), std::nullopt);

  // A secret may hold any byte; an account any Unicode text.
  const Credential first{"{\"email\":\"zo\xc3\xab@example.com\"}", std::string("r\0t\xff", 4)};
  ASSERT_TRUE(store->write(kName, first));
  EXPECT_EQ(store->read(kName), first);

  const Credential second{"other", "token-2"};
  // Writing again under the same name replaces the whole credential.
  ASSERT_TRUE(store->write(kName, second));
  EXPECT_EQ(store->read(kName), second);

  store->remove(kName);
  EXPECT_EQ(store->read(kName), std::nullopt);
  store->remove(kName);  // removing nothing is no error
}

TEST_P(CredentialStoreTest, KeepsNamesApart) {
  auto store = GetParam().make();
  ASSERT_TRUE(store->write(kName + "/a", {"a", "1"}));
  ASSERT_TRUE(store->write(kName + "/b", {"b", "2"}));
  EXPECT_EQ(store->read(kName + "/a")->secret, "1");
  store->remove(kName + "/a");
  // Removing "/a" must leave "/b" readable.
  EXPECT_EQ(store->read(kName + "/b")->secret, "2");
  store->remove(kName + "/b");
}

TEST(SystemCredentialStore, KeepsTheCredentialForANewStoreOfTheSameSystem) {
#ifndef _WIN32
  GTEST_SKIP() << "only Windows has a system credential store here; natively nothing is kept "
                  "across runs";
#else
  // Every call makes a new store object, so the read can succeed only if the system kept the
  // entry.
  ASSERT_TRUE(makeSystemCredentialStore()->write(kName, {"acct", "secret"}));
  EXPECT_EQ(makeSystemCredentialStore()->read(kName), (Credential{"acct", "secret"}));
  makeSystemCredentialStore()->remove(kName);
  EXPECT_EQ(makeSystemCredentialStore()->read(kName), std::nullopt);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Stores, CredentialStoreTest,
    testing::Values(StoreKind{"memory", [] { return std::make_unique<MemoryCredentialStore>(); }},
                    StoreKind{"system", [] { return makeSystemCredentialStore(); }}),
    [](const testing::TestParamInfo<StoreKind>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tessivar::plugins
