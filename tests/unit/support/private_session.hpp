#pragma once
// A check, included by the test programs that reach D-Bus or start the program, that they run in a
// session of their own (tests/private_session.sh): home, XDG folders, caches and session bus are
// the throw-away ones of the session, and its bus can start no service (no keyring to prompt).
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace qm_test {

inline std::vector<std::string> activatable_bus_names() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    ADD_FAILURE() << "no session bus: " << error->message;
    g_error_free(error);
    return {};
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                                G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return {};
  }
  std::vector<std::string> names;
  GVariantIter* iter = nullptr;
  const gchar* name = nullptr;
  g_variant_get(reply, "(as)", &iter);
  while (g_variant_iter_next(iter, "&s", &name)) names.emplace_back(name);
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return names;
}

}  // namespace qm_test

TEST(PrivateSession, TheTestRunsInASessionOfItsOwn) {
  const char* session = getenv("QM_PRIVATE_SESSION");
  ASSERT_NE(session, nullptr) << "not run through tests/private_session.sh";
  const std::string own = std::string(session) + "/";
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                           "XDG_RUNTIME_DIR"}) {
    const char* value = getenv(name);
    ASSERT_NE(value, nullptr) << name;
    EXPECT_EQ(std::string(value).rfind(own, 0), 0u) << name << "=" << value;
  }
  const char* bus = getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(bus, nullptr);
  EXPECT_EQ(std::string(bus).rfind("unix:path=" + own + "run/", 0), 0u) << bus;
  EXPECT_EQ(qm_test::activatable_bus_names(), std::vector<std::string>{"org.freedesktop.DBus"});
}
