/*
 * Loads test fixtures from KV_TEST_SOURCE_DIR/fixtures as raw bytes, as parsed JSON, or as the
 * response's content object, each step built on the previous one; a missing file throws.
 */
#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace kv::model::test {

inline std::string fixtureBytes(const std::string& name) {
  std::ifstream in(std::string(KV_TEST_SOURCE_DIR) + "/fixtures/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + name);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline nlohmann::json fixtureJson(const std::string& name) {
  return nlohmann::json::parse(fixtureBytes(name));
}

// The "content" object of a recorded web-service reply.
inline nlohmann::json replyContent(const std::string& name) {
  return fixtureJson(name).at("response").at("content");
}

}  // namespace kv::model::test
