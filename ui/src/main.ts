import { mount } from 'svelte';
import './app.css';
import './lib/bridge';
import App from './App.svelte';

const target = document.getElementById('app');
if (!target) throw new Error('missing #app');
export default mount(App, { target });
