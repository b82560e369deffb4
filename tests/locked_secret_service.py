#!/usr/bin/python3
# A stand-in for a desktop's locked keyring on the session bus of DBUS_SESSION_BUS_ADDRESS: it owns
# org.freedesktop.secrets, holds every item locked, and answers an unlock with a prompt that is
# never completed, as a keyring waiting for its password would. Every call it takes is written as
# one line to the file named by its argument ("prompt" lines for each prompt raised); it prints
# "ready" once it owns the name and runs until it is killed. Debian's python3 (python3-gi) only.
import sys

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.secrets"
LOCKED_ITEM = "/org/freedesktop/secrets/collection/login/1"
PROMPT = "/org/freedesktop/secrets/prompt/unlock"


def answer(message):
    member = message.get_member()
    if member == "OpenSession":
        if message.get_body().unpack()[0] != "plain":
            return None  # refused: the client falls back to a plain session
        return GLib.Variant("(vo)", (GLib.Variant("s", ""), "/org/freedesktop/secrets/session/1"))
    if member == "SearchItems":
        return GLib.Variant("(aoao)", ([], [LOCKED_ITEM]))
    if member in ("Unlock", "CreateItem"):
        return GLib.Variant("(aoo)", ([], PROMPT)) if member == "Unlock" else GLib.Variant("(oo)", ("/", PROMPT))
    if member == "ReadAlias":
        return GLib.Variant("(o)", ("/org/freedesktop/secrets/collection/login",))
    if member == "GetAll":
        return GLib.Variant("(a{sv})", ({},))
    if member == "Prompt":
        return GLib.Variant("()", ())
    return None


class LockedKeyring:
    def __init__(self, log_path):
        self.log = open(log_path, "a", buffering=1)
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def own_name(self):
        reply = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "RequestName", GLib.Variant("(su)", (NAME, 4)), GLib.VariantType("(u)"),
                                   Gio.DBusCallFlags.NONE, -1, None)
        if reply.unpack()[0] != 1:
            sys.exit("could not own " + NAME)

    # Runs on GDBus's worker thread: the calls are taken there and answered on the main loop.
    def take_calls(self, _connection, message, incoming):
        if (incoming and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL
                and message.get_destination() != "org.freedesktop.DBus"):
            GLib.idle_add(self.arrived, message)
            return None
        return message

    def arrived(self, message):
        self.log.write(f"call {message.get_sender()} {message.get_interface()}.{message.get_member()}\n")
        if message.get_member() == "Prompt":
            self.log.write(f"prompt {message.get_sender()}\n")
        body = answer(message)
        if body is None:
            reply = Gio.DBusMessage.new_method_error_literal(message, "org.freedesktop.DBus.Error.NotSupported",
                                                            "not in this stand-in")
        else:
            reply = Gio.DBusMessage.new_method_reply(message)
            reply.set_body(body)
        self.bus.send_message(reply, Gio.DBusSendMessageFlags.NONE)
        return GLib.SOURCE_REMOVE


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: locked_secret_service.py LOG")
    keyring = LockedKeyring(sys.argv[1])
    keyring.bus.add_filter(keyring.take_calls)
    keyring.own_name()
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
