# The GTK/WebKit shell and the pellora executable (filled in with the shell).
