import { A } from "@solidjs/router";

export default function NotFound() {
  return (
    <div class="not-found">
      <h1 class="not-found-heading">Error</h1>
      <p class="not-found-text">We couldn't find what you were looking for!</p>
      <A href="/" class="button-link" activeClass="" inactiveClass="" end>
        Go Back Home
      </A>
    </div>
  );
}
