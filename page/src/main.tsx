import { render } from "solid-js/web";
import "./styles.css";

function App() {
  return <div>Launcher</div>;
}

render(() => <App />, document.getElementById("root")!);
