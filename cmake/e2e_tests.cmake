# The end-to-end run registers here once the headless program serves the page.
