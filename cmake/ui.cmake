# The web UI build and its embedding as the asset table (filled in with the UI).
