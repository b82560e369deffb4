// A second start of the program hands over to this one: its main window is shown and raised.
#include <glib-unix.h>

#include <cstdio>
#include <system_error>

#include "app/data_folder_claim.hpp"
#include "platform/hand_over_socket.hpp"
#include "shell/shell_state.hpp"

namespace qm::shell {

void GtkShell::Impl::serve_hand_over() {
  if (options.hand_over_socket.empty()) return;
  try {
    hand_over_listener = platform::listen_for_hand_over(options.hand_over_socket);
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "quillmoor: a second start cannot reach this one: %s\n", e.what());
    return;
  }
  g_unix_fd_add(
      hand_over_listener.get(), G_IO_IN,
      [](gint fd, GIOCondition, gpointer p) -> gboolean {
        auto* self = static_cast<Impl*>(p);
        for (;;) {
          platform::Fd peer = platform::accept_same_user(fd);
          if (peer.get() < 0) break;
          WindowState* main = self->window_by_label(kMainLabel);
          // A program that is closing says so: the second start then waits for the folder instead.
          if (self->closing || !main || !main->window) {
            platform::answer_and_close(std::move(peer), kHolderEnding);
            continue;
          }
          gtk_window_present(GTK_WINDOW(main->window));
          platform::answer_and_close(std::move(peer), kWindowShown);
        }
        return G_SOURCE_CONTINUE;
      },
      this);
}

}  // namespace qm::shell
