# vitest and the end-to-end run register here once the page exists.
