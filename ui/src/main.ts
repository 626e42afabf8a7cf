import './app.css';
import { afterFrame } from './lib/next-frame';

// The window shows a frame before the page's scripts are read and set up, and another before they
// build the page: on an engine just started each step holds its thread for a twentieth of a second
// or more, and together they left the window without a frame for a fifth of one.
const target = document.getElementById('app');
if (!target) throw new Error('missing #app');
await afterFrame();
const { startPage } = await import('./page');
await afterFrame();
startPage(target);
