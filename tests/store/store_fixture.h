// A store on a fresh config directory, and small direct-SQL helpers for arranging rows.
#pragma once

#include <memory>

#include "core/sqlite.h"
#include "ovix_client_sdk/store/shared_store.h"
#include "tests/support/temp_dir.h"

namespace ovix::testing {

struct StoreFixture {
  TempDir dir;
  std::shared_ptr<store::SharedStore> store = std::make_shared<store::SharedStore>(dir.path());

  Json one(const std::string& sql, const std::vector<Json>& params = {}) const {
    return store->connect().query_one(sql, params);
  }
  void exec(const std::string& sql, const std::vector<Json>& params = {}) const {
    store->connect().execute(sql, params);
  }
  void write_device_id(const std::string& file_text) const {
    write_file(dir / "local_bridge_token.json", file_text);
  }
};

}  // namespace ovix::testing
