# The page is built by the command-surface work; until then nothing is embedded.
set(LUMAVRIK_EMBEDDED_SOURCES "")
