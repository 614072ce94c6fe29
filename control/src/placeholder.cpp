// placeholder until the control operations land
