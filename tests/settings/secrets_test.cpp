/*
 * Tests the secret cache and the move of credentials out of a Settings record, each run against an
 * in-memory backend that can refuse writes or fail reads. Store hands one backend to one
 * SecretCache, so a test can seed or inspect the backend directly while calling through the cache.
 * The tests fix which answers the cache remembers (written, deleted, read present, read absent)
 * and which it does not (failed reads). They also fix how move_secrets_to_store trims, deletes and
 * counts, and show that a blank field never erases a value the cache could not read.
 */
#include "settings/secrets.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace lumavrik::settings {
namespace {

using platform::MemorySecretBackend;

// The cache and the test share one backend, so the backend's counters and entries show every call
// the cache made.
struct Store {
  std::shared_ptr<MemorySecretBackend> backend = std::make_shared<MemorySecretBackend>();
  SecretCache cache{backend};
};

TEST(Secrets, MoveStoresTrimmedValuesDeletesBlankOnesAndCounts) {
  Store store;
  store.backend->put("igdb_client_secret", "old secret");
  store.backend->put("thegamesdb_api_key", "old key");
  Settings s;
  s.igdb_client_id = " abc ";
  // Only white space, including a non-ASCII space, so the field counts as blank and deletes the
  // stored entry.
  s.igdb_client_secret = "  \u3000";
  // thegamesdb_api_key absent: its stored entry goes too.
  EXPECT_EQ(move_secrets_to_store(s, store.cache), 1);
  // The count of 1 is the single stored value, the trimmed "abc". The two deletions are not
  // counted, and all three fields are cleared from the record.
  EXPECT_FALSE(s.igdb_client_id);
  EXPECT_FALSE(s.igdb_client_secret);
  EXPECT_FALSE(s.thegamesdb_api_key);
  EXPECT_EQ(store.backend->entries(), (std::map<std::string, std::string>{{"igdb_client_id", "abc"}}));
}

TEST(Secrets, RefusedValuesStayInTheRecordUntrimmed) {
  Store store;
  store.backend->refuse_writes(true);
  Settings s;
  s.igdb_client_id = " a ";
  s.igdb_client_secret = "b";
  s.thegamesdb_api_key = "c\t";
  const Settings before = s;
  // With every write refused, the count is 0 and the record keeps its values exactly, untrimmed.
  EXPECT_EQ(move_secrets_to_store(s, store.cache), 0);
  EXPECT_EQ(s, before);
}

TEST(Secrets, CacheAnswersWrittenDeletedAndReadAccountsWithoutAskingTheStoreAgain) {
  Store store;
  store.backend->put("thegamesdb_api_key", "k");
  ASSERT_TRUE(store.cache.set_secret("igdb_client_id", "v"));
  store.cache.delete_secret("igdb_client_secret");
  EXPECT_EQ(store.cache.get_secret("thegamesdb_api_key"), "k");
  // This snapshot is taken after the one backend read needed for thegamesdb_api_key. The gets
  // below must not raise it.
  const int reads = store.backend->reads();

  // These changes go behind the cache. The cache must keep answering what it wrote, deleted or
  // already read.
  store.backend->put("igdb_client_id", "changed elsewhere");
  store.backend->put("igdb_client_secret", "changed elsewhere");
  store.backend->put("thegamesdb_api_key", "changed elsewhere");
  EXPECT_EQ(store.cache.get_secret("igdb_client_id"), "v");
  EXPECT_EQ(store.cache.get_secret("igdb_client_secret"), std::nullopt);
  EXPECT_EQ(store.cache.get_secret("thegamesdb_api_key"), "k");
  EXPECT_EQ(store.backend->reads(), reads);
}

TEST(Secrets, MissingEntryIsCachedAsAbsent) {
  Store store;
  EXPECT_EQ(store.cache.get_secret("igdb_client_id"), std::nullopt);
  store.backend->put("igdb_client_id", "late");
  // The absence from the first read is remembered, so the value added later is not seen and only
  // one backend read happens.
  EXPECT_EQ(store.cache.get_secret("igdb_client_id"), std::nullopt);
  EXPECT_EQ(store.backend->reads(), 1);
}

TEST(Secrets, RefusedWriteLeavesTheCacheAsItWas) {
  Store store;
  store.backend->put("igdb_client_id", "stored");
  store.backend->refuse_writes(true);
  // The refused set returns false, and the next get answers the backend's "stored", not "new".
  EXPECT_FALSE(store.cache.set_secret("igdb_client_id", "new"));
  EXPECT_EQ(store.cache.get_secret("igdb_client_id"), "stored");
}

TEST(Secrets, FailedReadIsNotCachedAndIsAskedAgain) {
  Store store;
  store.backend->put("igdb_client_id", "value");
  store.backend->fail_reads(true);
  // A failed read answers nullopt like a missing entry but is not remembered, so the next get asks
  // again and finds the value.
  EXPECT_EQ(store.cache.get_secret("igdb_client_id"), std::nullopt);
  store.backend->fail_reads(false);
  EXPECT_EQ(store.cache.get_secret("igdb_client_id"), "value");
}

// The page saw an empty field because the read failed; saving that field must not erase the value.
TEST(Secrets, BlankFieldAfterFailedReadNeverDeletesTheStoredValue) {
  Store store;
  store.backend->put("igdb_client_secret", "keep me");
  store.backend->fail_reads_of("igdb_client_secret");
  Settings loaded;
  loaded.igdb_client_secret = store.cache.get_secret("igdb_client_secret");
  ASSERT_FALSE(loaded.igdb_client_secret);
  store.backend->fail_reads(false);

  Settings saved = loaded;
  saved.igdb_client_id = "new id";
  // The count of 1 is the new id. The secret field is cleared from the record, yet its entry
  // survives because the cache has no known answer for that account.
  EXPECT_EQ(move_secrets_to_store(saved, store.cache), 1);
  EXPECT_FALSE(saved.igdb_client_secret);
  EXPECT_EQ(store.backend->entries().at("igdb_client_secret"), "keep me");

  // Once the user writes a value, the account is known again and a later blank save deletes it.
  Settings replaced;
  replaced.igdb_client_secret = "typed";
  EXPECT_EQ(move_secrets_to_store(replaced, store.cache), 1);
  Settings cleared;
  // The earlier write made the account known, so this blank save now deletes the entry.
  move_secrets_to_store(cleared, store.cache);
  EXPECT_FALSE(store.backend->entries().contains("igdb_client_secret"));
}

TEST(Secrets, ProbeAnswersVaultAndRemovesItsEntryOrFileWhenRefused) {
  Store accepting;
  // The probe makes exactly one write and leaves no entry behind. A refusing store makes the
  // status "file".
  EXPECT_EQ(probe_secret_store(accepting.cache), "vault");
  EXPECT_EQ(accepting.backend->writes(), 1);
  EXPECT_TRUE(accepting.backend->entries().empty());

  Store refusing;
  refusing.backend->refuse_writes(true);
  EXPECT_EQ(secrets_status(refusing.cache), "file");
}

TEST(Secrets, StoreSwitchedOffByEnvironmentRefuses) {
  // The variable holds only within this scope. With "none" the system backend refuses both writes
  // and reads, and the cacheless status answers "file".
  testing::ScopedEnv off("LUMAVRIK_SECRET_STORE", "none");
  auto backend = platform::make_system_secret_backend();
  EXPECT_FALSE(backend->write("probe", "1"));
  EXPECT_FALSE(backend->read("probe"));
  EXPECT_EQ(secrets_status(), "file");
}

}  // namespace
}  // namespace lumavrik::settings
