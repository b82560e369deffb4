#!/usr/bin/python3
# A stand-in Secret Service on the session bus of DBUS_SESSION_BUS_ADDRESS, as a hung or slow
# keyring daemon: it owns org.freedesktop.secrets, prints "ready" once it does, and takes every
# call without answering. With --forward-to ADDRESS it holds the calls until it gets SIGUSR1, then
# passes each (held or later) to the real Secret Service on the bus at ADDRESS and its answer back.
#
# With --locked it is a locked keyring: every item and collection shows as locked, Unlock answers
# with a prompt at once, and what needs a secret fails with IsLocked until a prompt has completed.
# The prompt completes --prompt-after SECONDS after its Prompt call (dismissed with --dismiss), or
# never without it. Searches, the lock state, ReadAlias and OpenSession are answered by the
# stand-in itself when nothing is forwarded (an empty keyring once unlocked). It prints
# "prompt shown" and "prompt dismissed" lines, on standard output or to the --log file, and with
# --log-calls a "call" line for every call it takes.
#
# With --unlocked-item it holds one unlocked item that every search finds, and takes the calls on
# its secret or its deletion without answering them: a keyring that hangs part-way through a call.
# Runs until it is killed. Debian's python3 (python3-gi) only.
import argparse
import signal
import sys

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.secrets"
SERVICE = "org.freedesktop.Secret.Service"
PROMPT = "org.freedesktop.Secret.Prompt"
PROPERTIES = "org.freedesktop.DBus.Properties"
COLLECTION = "/org/freedesktop/secrets/collection/login"
STAND_IN_ITEM = COLLECTION + "/1"
PROMPTS = "/org/freedesktop/secrets/prompt/standin"
# What reads or writes a secret, refused while the keyring is locked.
NEEDS_UNLOCK = {"GetSecrets", "GetSecret", "SetSecret", "CreateItem", "Delete"}


class StandIn:
    def __init__(self, forward_to, locked=False, prompt_after=None, dismiss=False, log=None, log_calls=False,
                 unlocked_item=False):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.unlocked_item = unlocked_item
        self.lockable = locked or unlocked_item
        self.locked = locked
        self.prompt_after = prompt_after
        self.dismiss = dismiss
        self.log = open(log, "a", buffering=1) if log else sys.stdout
        self.prompts = {}  # path: the objects its Unlock named, while it is pending
        self.log_calls = log_calls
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
        if self.log_calls:
            print(f"call {message.get_sender()} {message.get_interface()}.{message.get_member()}", file=self.log,
                  flush=True)
        if self.locked_answer(message):
            return GLib.SOURCE_REMOVE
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

    # The calls a locked keyring answers itself; True when the message was answered here.
    def locked_answer(self, message):
        if not self.lockable:
            return False
        member, body = message.get_member(), message.get_body()
        if message.get_interface() == PROMPT:
            self.prompt_call(message, member)
        elif member == "Unlock" and self.locked:
            path = "%s/%d" % (PROMPTS, len(self.prompts) + 1)
            self.prompts[path] = body.unpack()[0]
            self.reply(message, GLib.Variant("(aoo)", ([], path)))
        elif member in NEEDS_UNLOCK and self.locked:
            self.error(message, "org.freedesktop.Secret.Error.IsLocked", "The keyring is locked.")
        elif member == "Get" and message.get_interface() == PROPERTIES and body.unpack()[1] == "Locked":
            self.reply(message, GLib.Variant("(v)", (GLib.Variant("b", self.locked),)))
        elif self.real:
            if member == "SearchItems" and self.locked and self.released:
                self.forward(message, self.shown_locked)
                return True
            return False
        elif member == "Unlock":
            self.reply(message, GLib.Variant("(aoo)", (body.unpack()[0], "/")))
        elif member == "SearchItems":
            unlocked = [STAND_IN_ITEM] if self.unlocked_item and not self.locked else []
            self.reply(message, GLib.Variant("(aoao)", (unlocked, [STAND_IN_ITEM] if self.locked else [])))
        elif member == "ReadAlias":
            self.reply(message, GLib.Variant("(o)", (COLLECTION,)))
        elif member == "OpenSession" and body.unpack()[0] == "plain":
            self.reply(message, GLib.Variant("(vo)", (GLib.Variant("s", ""), "/org/freedesktop/secrets/session/1")))
        elif member == "OpenSession":
            self.error(message, "org.freedesktop.DBus.Error.NotSupported", "Only plain sessions here.")
        elif member == "GetAll" and message.get_path() == "/org/freedesktop/secrets":
            self.reply(message, GLib.Variant("(a{sv})", ({"Collections": GLib.Variant("ao", [COLLECTION])},)))
        else:
            return False
        return True

    def prompt_call(self, message, member):
        path = message.get_path()
        objects = self.prompts.get(path)
        if objects is None:
            self.error(message, "org.freedesktop.Secret.Error.NoSuchObject", "No such prompt.")
            return
        self.reply(message, GLib.Variant("()", ()))
        if member == "Prompt":
            print("prompt shown", file=self.log, flush=True)
            if self.prompt_after is not None:
                GLib.timeout_add(int(self.prompt_after * 1000), self.complete, path, self.dismiss)
        elif member == "Dismiss":
            print("prompt dismissed", file=self.log, flush=True)
            self.complete(path, True)

    def complete(self, path, dismissed):
        objects = self.prompts.pop(path, None)
        if objects is not None:
            if not dismissed:
                self.locked = False
            result = GLib.Variant("ao", [] if dismissed else objects)
            self.bus.emit_signal(None, path, PROMPT, "Completed", GLib.Variant("(bv)", (dismissed, result)))
        return GLib.SOURCE_REMOVE

    # A search of the real keyring as a locked one answers it: nothing unlocked.
    def shown_locked(self, reply):
        if not self.locked:
            return reply.get_body()
        unlocked, locked = reply.get_body().unpack()
        return GLib.Variant("(aoao)", ([], unlocked + locked))

    def reply(self, message, body):
        answer = Gio.DBusMessage.new_method_reply(message)
        answer.set_body(body)
        self.bus.send_message(answer, Gio.DBusSendMessageFlags.NONE)

    def error(self, message, name, text):
        self.bus.send_message(Gio.DBusMessage.new_method_error_literal(message, name, text),
                              Gio.DBusSendMessageFlags.NONE)

    def forward(self, message, rewrite=None):
        call = Gio.DBusMessage.new_method_call(NAME, message.get_path(), message.get_interface(), message.get_member())
        if message.get_body() is not None:
            call.set_body(message.get_body())
        self.real.send_message_with_reply(call, Gio.DBusSendMessageFlags.NONE, -1, None, self.answered,
                                          (message, rewrite))

    def answered(self, real, result, pending):
        message, rewrite = pending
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
            body = rewrite(reply) if rewrite else reply.get_body()
            if body is not None:
                answer.set_body(body)
        self.bus.send_message(answer, Gio.DBusSendMessageFlags.NONE)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--forward-to", help="address of the bus whose Secret Service answers, once released")
    parser.add_argument("--locked", action="store_true", help="a locked keyring that unlocks through a prompt")
    parser.add_argument("--prompt-after", type=float, help="seconds after which a shown prompt completes")
    parser.add_argument("--dismiss", action="store_true", help="prompts complete as dismissed")
    parser.add_argument("--log", help="file for the prompt lines instead of standard output")
    parser.add_argument("--log-calls", action="store_true", help="also a 'call SENDER INTERFACE.MEMBER' line a call")
    parser.add_argument("--unlocked-item", action="store_true",
                        help="one unlocked item found by every search, whose secret and deletion never answer")
    args = parser.parse_args()
    stand_in = StandIn(args.forward_to, args.locked, args.prompt_after, args.dismiss, args.log, args.log_calls,
                       args.unlocked_item)
    stand_in.own_name()
    stand_in.bus.add_filter(stand_in.take_calls)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, stand_in.release)
    print("ready", flush=True)
    GLib.MainLoop().run()


main()
