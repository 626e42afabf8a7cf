import './app.css';

// The window shows a frame before the page's scripts are read and set up, and another before they
// build the page: on an engine just started each step holds its thread for a twentieth of a second
// or more, and together they left the window without a frame for a fifth of one. A hidden window
// draws no frames: the page then goes on after a moment all the same.
function afterFrame(): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, 100);
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(timer);
        resolve();
      }, 0),
    );
  });
}

const target = document.getElementById('app');
if (!target) throw new Error('missing #app');
await afterFrame();
const { startPage } = await import('./page');
await afterFrame();
startPage(target);
