// Whether the program still knows this page: after a restart of the program the page's session
// is refused for good and the page must be reopened from the program.
import { onSessionRefused } from './bridge';

export const connection = $state({ refused: false });

onSessionRefused(() => {
  connection.refused = true;
});
