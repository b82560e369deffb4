#!/usr/bin/python3
# A stand-in Secret Service on the session bus of DBUS_SESSION_BUS_ADDRESS, as a hung or slow
# keyring daemon: it owns org.freedesktop.secrets, prints "ready" once it does, and takes every
# call without answering. With --forward-to ADDRESS it holds the calls until it gets SIGUSR1, then
# passes each (held or later) to the real Secret Service on the bus at ADDRESS and its answer back.
# Runs until it is killed. Debian's python3 (python3-gi) only.
import argparse
import signal
import sys

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.secrets"


class StandIn:
    def __init__(self, forward_to):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.real = None
        if forward_to:
            flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
            self.real = Gio.DBusConnection.new_for_address_sync(forward_to, flags, None, None)
        self.held = []  # calls not answered (for ever, without a real service)
        self.released = False

    def own_name(self):
        reply = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "RequestName", GLib.Variant("(su)", (NAME, 4)), GLib.VariantType("(u)"),
                                   Gio.DBusCallFlags.NONE, -1, None)
        if reply.unpack()[0] != 1:
            sys.exit("could not own " + NAME)

    # Runs on GDBus's worker thread: the calls are taken there and handled on the main loop.
    def take_calls(self, _connection, message, incoming):
        if (incoming and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL
                and message.get_destination() != "org.freedesktop.DBus"):
            GLib.idle_add(self.arrived, message)
            return None
        return message

    def arrived(self, message):
        if self.real and self.released:
            self.forward(message)
        else:
            self.held.append(message)
        return GLib.SOURCE_REMOVE

    def release(self):
        self.released = True
        held, self.held = self.held, []
        for message in held:
            self.forward(message)
        return GLib.SOURCE_CONTINUE

    def forward(self, message):
        call = Gio.DBusMessage.new_method_call(NAME, message.get_path(), message.get_interface(), message.get_member())
        if message.get_body() is not None:
            call.set_body(message.get_body())
        self.real.send_message_with_reply(call, Gio.DBusSendMessageFlags.NONE, -1, None, self.answered, message)

    def answered(self, real, result, message):
        try:
            reply = real.send_message_with_reply_finish(result)
        except GLib.Error as error:
            self.bus.send_message(Gio.DBusMessage.new_method_error_literal(
                message, "org.freedesktop.DBus.Error.Failed", error.message), Gio.DBusSendMessageFlags.NONE)
            return
        if reply.get_message_type() == Gio.DBusMessageType.ERROR:
            body = reply.get_body()
            text = body.unpack()[0] if body is not None and body.n_children() > 0 else ""
            answer = Gio.DBusMessage.new_method_error_literal(message, reply.get_error_name(), text)
        else:
            answer = Gio.DBusMessage.new_method_reply(message)
            if reply.get_body() is not None:
                answer.set_body(reply.get_body())
        self.bus.send_message(answer, Gio.DBusSendMessageFlags.NONE)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--forward-to", help="address of the bus whose Secret Service answers, once released")
    args = parser.parse_args()
    stand_in = StandIn(args.forward_to)
    stand_in.own_name()
    stand_in.bus.add_filter(stand_in.take_calls)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, stand_in.release)
    print("ready", flush=True)
    GLib.MainLoop().run()


main()
